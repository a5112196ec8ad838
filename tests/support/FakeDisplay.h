#pragma once

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <juce_core/juce_core.h>

extern char** environ;

// What tests of display connections need: a fake X display that counts who connects, and
// a way to run a program against it. A program that never shows an editor (an offline
// render, a plug-in in a headless host) must not connect: with DISPLAY unset JUCE falls
// back to ":0", which may be somebody else's server, and Xlib ends the whole process when
// that server goes away.
namespace fakedisplay
{
// A fake X display: a listener on 127.0.0.1 for display number N (TCP port 6000 + N)
// that accepts each connection, counts it and closes it at once, so that the X client
// gives up on the display instead of waiting for a reply.
class FakeDisplay
{
public:
    FakeDisplay()
    {
        for (int number = 200; number < 400 && listener < 0; ++number)
        {
            const int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address {};
            address.sin_family = AF_INET;
            address.sin_port = htons ((uint16_t) (6000 + number));
            address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);

            if (fd >= 0 && ::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0
                && ::listen (fd, 16) == 0)
            {
                listener = fd;
                displayName = "127.0.0.1:" + std::to_string (number);
            }
            else if (fd >= 0)
            {
                ::close (fd);
            }
        }

        if (listener >= 0)
            acceptor = std::thread ([this] { acceptUntilStopped(); });
    }

    ~FakeDisplay()
    {
        stopped = true;
        if (acceptor.joinable())
            acceptor.join();
        if (listener >= 0)
            ::close (listener);
    }

    bool isListening() const noexcept { return listener >= 0; }
    const std::string& name() const noexcept { return displayName; }
    int connections() const noexcept { return accepted; }

private:
    void acceptUntilStopped()
    {
        while (! stopped)
        {
            pollfd waiting { listener, POLLIN, 0 };
            if (::poll (&waiting, 1, 50) > 0)
            {
                const int client = ::accept (listener, nullptr, nullptr);
                if (client >= 0)
                {
                    ++accepted;
                    ::close (client);
                }
            }
        }
    }

    int listener = -1;
    std::string displayName;
    std::atomic<int> accepted { 0 };
    std::atomic<bool> stopped { false };
    std::thread acceptor;
};

struct Run
{
    int exitCode = -1;
    std::string output;
};

// Runs a program with DISPLAY set to display and the rest of this process's environment;
// its output (both streams) is collected. A program that has not ended after a minute
// is killed and reported with exit code -1.
inline Run runWithDisplay (const std::vector<std::string>& arguments, const std::string& display)
{
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp (*e, "DISPLAY=", 8) != 0)
            environment.emplace_back (*e);
    environment.push_back ("DISPLAY=" + display);

    const auto pointers = [] (std::vector<std::string>& texts)
    {
        std::vector<char*> result;
        for (auto& t : texts)
            result.push_back (t.data());
        result.push_back (nullptr);
        return result;
    };
    auto args = arguments;
    auto argv = pointers (args);
    auto envp = pointers (environment);

    const juce::TemporaryFile log ("display-test.log");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 1, log.getFile().getFullPathName().toRawUTF8(),
                                      O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2 (&actions, 1, 2);

    Run run;
    pid_t child = -1;
    const int spawned = ::posix_spawn (&child, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy (&actions);
    if (spawned != 0)
    {
        run.output = std::string ("cannot start ") + argv[0] + ": " + std::strerror (spawned);
        return run;
    }

    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);
    while (::waitpid (child, &status, WNOHANG) == 0)
    {
        if (std::chrono::steady_clock::now() > deadline)
        {
            ::kill (child, SIGKILL);
            ::waitpid (child, &status, 0);
            run.output = "killed after a minute\n";
            run.output += log.getFile().loadFileAsString().toStdString();
            return run;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }

    run.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
    run.output = log.getFile().loadFileAsString().toStdString();
    return run;
}

// This test program, run again for one of its own tests.
inline std::vector<std::string> thisProgramRunning (const char* test)
{
    return { juce::File ("/proc/self/exe").getLinkedTarget().getFullPathName().toStdString(),
             std::string ("--gtest_filter=") + test };
}
} // namespace fakedisplay
