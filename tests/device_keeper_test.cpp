// The app's audio device through what a JACK server does: a device lost while playing,
// or none found at start, is opened again once its server is back, also when the first
// attempt meets a server still starting; a choice the user made is kept.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include <juce_audio_devices/juce_audio_devices.h>

#include "standalone/BlockSizeGuard.h"
#include "standalone/DeviceKeeper.h"

namespace
{
// A JACK-like server as the devices see it. "starting" is the moment JACK's device can
// meet at a server's start: it gets a client, but ends up not open, without an error.
struct FakeServer
{
    // The scan hides the device only in down. Meeting starting uses it up, because open() itself
    // moves the state on to up.
    enum class State { down, starting, up };
    State state = State::up;
    // Counts calls of open() over all devices made for this server, failed ones included.
    int openAttempts = 0;
};

// Runs at 48000 Hz with 512 samples whatever open() is asked for, so a device opened again has the
// settings of the one that was lost.
class FakeDevice final : public juce::AudioIODevice
{
public:
    explicit FakeDevice (FakeServer& server) : juce::AudioIODevice ("system", "Fake"), server (server) {}
    ~FakeDevice() override { close(); }

    juce::StringArray getOutputChannelNames() override { return { "1", "2" }; }
    juce::StringArray getInputChannelNames() override { return { "1", "2" }; }
    juce::Array<double> getAvailableSampleRates() override { return { 48000.0 }; }
    juce::Array<int> getAvailableBufferSizes() override { return { 512 }; }
    int getDefaultBufferSize() override { return 512; }

    juce::String open (const juce::BigInteger& inputs, const juce::BigInteger& outputs, double, int) override
    {
        ++server.openAttempts;
        if (server.state == FakeServer::State::down)
            return lastError = "No server running";

        if (server.state == FakeServer::State::starting)
        {
            // The attempt returns no error yet leaves opened false, so a caller has to ask
            // isOpen() to notice. The next attempt finds the server up and opens.
            server.state = FakeServer::State::up;
            return {};
        }

        activeInputs = inputs;
        activeOutputs = outputs;
        opened = true;
        return {};
    }

    void close() override
    {
        // Must come before the flag is cleared: start (nullptr) returns at once on a device that
        // is not open, and the callback would never hear audioDeviceStopped().
        stop();
        opened = false;
    }

    bool isOpen() override { return opened; }

    void start (juce::AudioIODeviceCallback* newCallback) override
    {
        // After an open() that met a starting server, start() does nothing here, so the device
        // does not pass for playing. Passing the current callback again is ignored too, which also
        // makes a second stop() harmless.
        if (! opened || newCallback == callback)
            return;
        if (newCallback != nullptr)
            newCallback->audioDeviceAboutToStart (this);
        // The new callback is prepared before the swap and the old one told after it, so
        // isPlaying() already gives the new answer when the old one hears of its stop.
        auto* old = std::exchange (callback, newCallback);
        if (old != nullptr)
            old->audioDeviceStopped();
    }

    void stop() override { start (nullptr); }
    bool isPlaying() override { return callback != nullptr; }
    juce::String getLastError() override { return lastError; }
    int getCurrentBufferSizeSamples() override { return 512; }
    double getCurrentSampleRate() override { return 48000.0; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return activeOutputs; }
    juce::BigInteger getActiveInputChannels() const override { return activeInputs; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

    // What JUCE's JACK device does when its server goes away: it stops and closes itself,
    // and stays the manager's current device.
    void lose() { close(); }

private:
    FakeServer& server;
    bool opened = false;
    // Not owned. It is set only while the device is open, since start() requires that and close()
    // stops first.
    juce::AudioIODeviceCallback* callback = nullptr;
    juce::BigInteger activeInputs, activeOutputs;
    juce::String lastError;
};

class FakeDeviceType final : public juce::AudioIODeviceType
{
public:
    explicit FakeDeviceType (FakeServer& server) : juce::AudioIODeviceType ("Fake"), server (server) {}

    // A snapshot: names, indexes and createDevice() go by the last scan, so a server's return
    // stays unseen until the next one. A starting server already counts as found, which lets an
    // attempt get as far as open().
    void scanForDevices() override { found = server.state != FakeServer::State::down; }
    juce::StringArray getDeviceNames (bool) const override { return found ? juce::StringArray { "system" } : juce::StringArray(); }
    int getDefaultDeviceIndex (bool) const override { return 0; }
    int getIndexOfDevice (juce::AudioIODevice* device, bool) const override { return device != nullptr && found ? 0 : -1; }
    bool hasSeparateInputsAndOutputs() const override { return true; }

    juce::AudioIODevice* createDevice (const juce::String& output, const juce::String& input) override
    {
        // One matching side is enough: output "system" with another input name still makes a
        // device. After a scan with the server down nothing is made, so openAttempts does not
        // grow.
        if (! found || (output != "system" && input != "system"))
            return nullptr;
        // The caller takes ownership. Each new device shares the one server, so state and count
        // carry over from device to device.
        return new FakeDevice (server);
    }

private:
    FakeServer& server;
    bool found = false;
};

class NullCallback final : public juce::AudioIODeviceCallback
{
public:
    void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
    void audioDeviceStopped() override {}
    void audioDeviceIOCallbackWithContext (const float* const*, int, float* const* outputs, int numOutputs,
                                           int numSamples, const juce::AudioIODeviceCallbackContext&) override
    {
        for (int channel = 0; channel < numOutputs; ++channel)
            if (outputs[channel] != nullptr)
                juce::FloatVectorOperations::clear (outputs[channel], numSamples);
    }
};

// Only check calls the keeper. The other steps change the server, the device or the setup behind
// its back.
enum class Step
{
    serverStops,     // the device is lost and the server is gone
    serverStarting,  // the next attempt meets the server while it starts
    serverUp,
    userChoosesNone, // "<< none >>" picked under "Audio Settings..."
    check,           // one tick of the window's timer
};

struct Case
{
    const char* name;
    FakeServer::State atStart;
    bool savedChoiceOfNone;
    std::vector<Step> steps;
    bool openAtEnd;
};

std::unique_ptr<juce::XmlElement> savedNone()
{
    // JUCE restores a saved setup only from an element with this tag; with another it would go on
    // to the default device.
    auto xml = std::make_unique<juce::XmlElement> ("DEVICESETUP");
    xml->setAttribute ("deviceType", "Fake");
    xml->setAttribute ("audioOutputDeviceName", "");
    xml->setAttribute ("audioInputDeviceName", "");
    return xml;
}
} // namespace

TEST (DeviceKeeper, OpensTheDeviceAgainWhenItsServerIsBackUnlessTheUserChoseOne)
{
    using S = FakeServer::State;
    // In the second case the first check finds the server down, the second meets it starting and
    // leaves the device closed with the state now up, and the third opens it.
    const Case cases[] = {
        { "a lost device comes back with its server", S::up, false,
          { Step::serverStops, Step::check, Step::check, Step::serverUp, Step::check }, true },
        { "an attempt that met the server starting is made again", S::up, false,
          { Step::serverStops, Step::check, Step::serverStarting, Step::check, Step::check }, true },
        { "none at start is found once a server runs, also after meeting it starting", S::down, false,
          { Step::check, Step::serverStarting, Step::check, Step::check }, true },
        { "a device lost again after coming back comes back again", S::up, false,
          { Step::serverStops, Step::serverUp, Step::check, Step::serverStops, Step::check,
            Step::serverStarting, Step::check, Step::check }, true },
        { "the user's choice of none while the server was gone is kept", S::up, false,
          { Step::serverStops, Step::check, Step::userChoosesNone, Step::serverUp, Step::check, Step::check }, false },
        { "a saved choice of none is kept", S::up, true, { Step::check, Step::check }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Made anew for each case, so the count starts at 0, and declared before the manager,
        // whose devices refer to it until they are destroyed.
        FakeServer server;
        server.state = c.atStart;
        NullCallback player;
        BlockSizeGuard guard (player);

        juce::AudioDeviceManager manager;
        // Added before initialise(), because JUCE creates the platform's own device types when the
        // manager has none, and the test would then reach real hardware.
        manager.addAudioDeviceType (std::make_unique<FakeDeviceType> (server));
        manager.addAudioCallback (&guard);
        auto saved = c.savedChoiceOfNone ? savedNone() : nullptr;
        // Only borrows the saved setup, so it has to run before the next line moves it into the
        // keeper. A null one means nothing was saved, and JUCE picks the default device.
        manager.initialise (2, 2, saved.get(), true);
        DeviceKeeper keeper (manager, guard, 2, std::move (saved));

        for (const auto step : c.steps)
        {
            switch (step)
            {
                case Step::serverStops:
                    server.state = S::down;
                    // The cast gives null when there is no current device, and then there is
                    // nothing to lose.
                    if (auto* device = dynamic_cast<FakeDevice*> (manager.getCurrentAudioDevice()))
                        device->lose();
                    break;
                case Step::serverStarting: server.state = S::starting; break;
                case Step::serverUp: server.state = S::up; break;
                case Step::userChoosesNone:
                {
                    auto setup = manager.getAudioDeviceSetup();
                    setup.inputDeviceName = setup.outputDeviceName = {};
                    // The true marks the setup as chosen by the user, which JUCE remembers as
                    // such.
                    manager.setAudioDeviceSetup (setup, true);
                    break;
                }
                case Step::check: keeper.check(); break;
            }
        }

        // A lost device can still be the current one, so a non-null pointer alone does not show
        // that it came back.
        auto* device = manager.getCurrentAudioDevice();
        EXPECT_EQ (device != nullptr && device->isOpen(), c.openAtEnd);
        // When none is kept, the count must stay at what initialise() made: 1 where the server was
        // up at the start, 0 where none was already saved.
        if (c.openAtEnd)
            EXPECT_EQ (guard.lastStartedDevice(), device) << "the device plays through the guard";
        else
            EXPECT_EQ (server.openAttempts, c.savedChoiceOfNone ? 0 : 1) << "no attempt after the choice";

        manager.removeAudioCallback (&guard);
    }
}
