// SIGTERM and SIGHUP taken as one request to quit: the request reaches the message thread
// once, however many of these signals come together (a closed terminal sends SIGHUP twice
// within milliseconds); one that comes well after the first ends the process at once.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

#include <signal.h>

#include "standalone/QuitSignals.h"

namespace
{
// Runs the message loop until the request has come or a second has passed.
int requestsWithin (const int& requests, int expected)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (1);
    while (requests < expected && std::chrono::steady_clock::now() < until)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (250); // no further one follows
    return requests;
}

TEST (QuitSignals, SignalsThatComeTogetherAreOneRequest)
{
    const struct
    {
        const char* what;
        std::vector<int> signals;
    } cases[] = {
        { "a kill", { SIGTERM } },
        { "a closed terminal", { SIGHUP, SIGHUP } },
        { "a session that ends", { SIGHUP, SIGTERM, SIGTERM } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        int requests = 0;
        const QuitSignals quitSignals ([&requests] { ++requests; });

        // Were the process ended, the test would end with it.
        for (const int signal : c.signals)
        {
            std::raise (signal);
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }

        EXPECT_EQ (requestsWithin (requests, 1), 1);
    }
}

TEST (QuitSignalsDeathTest, ASignalLongAfterTheFirstEndsTheProcess)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (
        {
            const QuitSignals quitSignals ([] {}, 50);
            std::raise (SIGTERM);
            std::this_thread::sleep_for (std::chrono::milliseconds (200));
            std::raise (SIGTERM);
            std::this_thread::sleep_for (std::chrono::seconds (2));
            std::exit (0);
        },
        testing::KilledBySignal (SIGTERM), "");
}

extern "C" void someOtherHandler (int) {}

TEST (QuitSignals, HandlersBeforeAreThereAgainAfterwards)
{
    for (const int signal : { SIGTERM, SIGHUP })
    {
        struct sigaction mine {}, before {}, after {};
        mine.sa_handler = someOtherHandler;
        sigemptyset (&mine.sa_mask);
        ASSERT_EQ (sigaction (signal, &mine, &before), 0);

        {
            const QuitSignals quitSignals ([] {});
        }

        ASSERT_EQ (sigaction (signal, &before, &after), 0);
        EXPECT_EQ (after.sa_handler, &someOtherHandler) << "signal " << signal;
    }
}
} // namespace
