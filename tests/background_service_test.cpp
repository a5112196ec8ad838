#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include "engine/BackgroundService.h"

namespace
{
// Runs work on its own thread; a hang ends the test program, as a stuck join could
// never be recovered from.
template <typename Work>
void finishesWithin (std::chrono::seconds limit, Work work)
{
    std::packaged_task<void()> task (work);
    auto done = task.get_future();
    std::thread runner (std::move (task));
    if (done.wait_for (limit) != std::future_status::ready)
    {
        std::fprintf (stderr, "background service: hung\n");
        std::_Exit (1);
    }
    runner.join();
}
} // namespace

// The last client leaving stops the thread, and another instance may join at that very
// moment (one plug-in closed while another is prepared): the leaving one must not hang in
// the stop, and the joining one must be served.
TEST (BackgroundService, AClientAddedWhileTheLastOneLeavesNeitherHangsNorGoesUnserved)
{
    for (int round = 0; round < 20; ++round)
    {
        const int leaving = 0, joining = 0;
        std::atomic<bool> leavingTicked { false };
        std::atomic<int> joiningTicks { 0 };

        // The leaving client's tick is running when it is removed, so the stop waits for
        // the thread, and the joining client comes in during that wait.
        BackgroundService::add (&leaving, [&leavingTicked]
        {
            leavingTicked = true;
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        });
        const auto started = std::chrono::steady_clock::now();
        while (! leavingTicked && std::chrono::steady_clock::now() - started < std::chrono::seconds (5))
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        ASSERT_TRUE (leavingTicked);

        finishesWithin (std::chrono::seconds (30), [&]
        {
            std::thread leave ([&leaving] { BackgroundService::remove (&leaving); });
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
            BackgroundService::add (&joining, [&joiningTicks] { ++joiningTicks; });
            leave.join();
        });

        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
        while (joiningTicks < 2 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        BackgroundService::remove (&joining);
        ASSERT_GE (joiningTicks.load(), 2) << "round " << round;

        // Removed, it is never ticked again.
        const int after = joiningTicks;
        std::this_thread::sleep_for (std::chrono::milliseconds (3 * BackgroundService::tickMilliseconds));
        EXPECT_EQ (joiningTicks.load(), after);
    }
}
