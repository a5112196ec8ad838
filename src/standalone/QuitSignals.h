#pragma once

#include <functional>

#include <juce_events/juce_events.h>

// Takes SIGTERM and SIGHUP (a session that ends, a session manager, a plain `kill`, the
// terminal closed) as a request to quit, so that the run's settings are written as at
// any other quit; by default these signals end the process on the spot. JUCE does the
// same for SIGINT. A further such signal, once graceMilliseconds have passed since the
// first, ends the process at once, for a quit that hangs; one within that time (a closed
// terminal signals twice at once) belongs to the same request.
// One instance at a time; on the message thread.
class QuitSignals final : private juce::Timer
{
public:
    explicit QuitSignals (std::function<void()> onQuitRequest, int graceMilliseconds = 3000);
    ~QuitSignals() override;

private:
    void timerCallback() override;

    std::function<void()> onQuitRequest;
};
