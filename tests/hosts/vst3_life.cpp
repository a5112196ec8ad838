// A VST3 host that drives the plug-in's life cycle as hosts do: scans, instances made and
// destroyed while the background work runs, many at once, activation cycles at changing
// rates, raw component states (empty, truncated, foreign), the editor opened and closed
// while audio plays. Prints what it sees; exits non-zero when a check fails.
// Usage: vst3_life MODE [N]
#include <atomic>
#include <cstring>
#include <thread>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/vst/ivstcomponent.h>

#include "support/IgnoreXErrors.h"

using namespace juce;

namespace
{
// Checks run on the main thread alone, while the audio threads only call play, so a plain int is
// enough. The value of main at the end rests on it.
int failures = 0;
// A failed check is counted and the run goes on, so a caller that needs the checked pointer
// afterwards must test it again itself, as the editor loop does.
void check (bool ok, const String& what)
{
    if (! ok)
    {
        ++failures;
        std::printf ("FAIL: %s\n", what.toRawUTF8());
    }
}

// On Linux each thread of the process has a directory here, so the count takes in the threads of
// JUCE and of the plug-in as well as the host's own.
int countThreads()
{
    return File ("/proc/self/task").getNumberOfChildFiles (File::findDirectories);
}

// Scans the bundle named by VST3_BUNDLE afresh on every call and makes an instance of the first
// type found. The result is null when the scan finds nothing or the instance cannot be made.
std::unique_ptr<AudioPluginInstance> load (VST3PluginFormat& format, double rate, int block)
{
    OwnedArray<PluginDescription> types;
    format.findAllTypesForFile (types, SystemStats::getEnvironmentVariable ("VST3_BUNDLE", {}));
    if (types.isEmpty())
        return nullptr;
    String error;
    auto p = format.createInstanceFromDescription (*types[0], rate, block, error);
    if (p != nullptr)
    {
        // setPlayConfigDetails comes last, so that the two-in, two-out layout it sets is the one
        // that stands.
        p->enableAllBuses();
        p->setPlayConfigDetails (2, 2, rate, block);
    }
    return p;
}

// Runs the blocks on the calling thread, which is how the modes choose between audio on the main
// thread and on others. The seed is fixed, so calls of equal size feed the same noise, between
// -0.1 and 0.1.
void play (AudioPluginInstance& p, int blocks, int length)
{
    // At least one sample is allocated even for a length of 0, so the channel pointers have
    // storage behind them while the view below still tells the plug-in 0 samples.
    AudioBuffer<float> buffer (2, jmax (1, length));
    MidiBuffer midi;
    Random random (1);
    for (int b = 0; b < blocks; ++b)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < length; ++i)
                buffer.setSample (ch, i, (random.nextFloat() - 0.5f) * 0.2f);
        // The view shares the buffer's memory: the plug-in writes its output over the input, and
        // the next round fills it with noise again.
        AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, length);
        p.processBlock (view, midi);
    }
}

// A read-only IBStream over bytes, as a host hands a saved project's chunk.
struct ByteStream : public Steinberg::IBStream
{
    // The stream owns its bytes, so nothing done through it reaches the caller's block.
    explicit ByteStream (MemoryBlock b) : bytes (std::move (b)) {}
    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID, void** obj) override
    {
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    // The count is a constant because the stream lives on its user's stack and must not delete
    // itself. A plug-in may therefore use the pointer only during the call it was given for.
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }
    Steinberg::tresult PLUGIN_API read (void* buffer, Steinberg::int32 n, Steinberg::int32* done) override
    {
        // Gives what is left when less remains than was asked: with 10 bytes, position 8 and n 4,
        // it copies 2, and the next read copies 0. Both return kResultOk, so a reader learns of a
        // cut-off state only from the count in done.
        const auto count = (Steinberg::int32) jmin ((int64) n, (int64) bytes.getSize() - position);
        std::memcpy (buffer, static_cast<const char*> (bytes.getData()) + position, (size_t) jmax (0, count));
        position += jmax (0, count);
        if (done != nullptr)
            *done = jmax (0, count);
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API write (void*, Steinberg::int32, Steinberg::int32* done) override
    {
        if (done != nullptr)
            *done = 0;
        return Steinberg::kResultFalse;
    }
    Steinberg::tresult PLUGIN_API seek (Steinberg::int64 pos, Steinberg::int32 mode, Steinberg::int64* result) override
    {
        position = mode == kIBSeekSet ? pos : mode == kIBSeekCur ? position + pos : (int64) bytes.getSize() + pos;
        // A target outside the bytes is clamped and still succeeds: in 100 bytes, 20 back from
        // position 5 lands on 0. This keeps position between 0 and the size, which read relies on
        // for its pointer and its remaining count.
        position = jlimit ((int64) 0, (int64) bytes.getSize(), position);
        if (result != nullptr)
            *result = position;
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API tell (Steinberg::int64* pos) override
    {
        *pos = position;
        return Steinberg::kResultOk;
    }
    MemoryBlock bytes;
    int64 position = 0;
};

// getExtensions calls the visitor back before it returns, so the pointer can be read straight
// away. It stays null if no VST3 client is visited. No reference is added here, so it must not be
// used after the instance is gone.
Steinberg::Vst::IComponent* componentOf (AudioPluginInstance& p)
{
    struct Visitor : ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& c) override { component = c.getIComponentPtr(); }
        Steinberg::Vst::IComponent* component = nullptr;
    } visitor;
    p.getExtensions (visitor);
    return visitor.component;
}

String stateText (AudioPluginInstance& p)
{
    MemoryBlock block;
    p.getStateInformation (block);
    return block.toBase64Encoding();
}

// The settings as the host sees them; request flags and the clip indicator change with
// the blocks, and the host's copy of them follows only when it is told.
String parameterTexts (AudioPluginInstance& p)
{
    String all;
    for (auto* param : p.getParameters())
    {
        const auto name = param->getName (64);
        // Six decimals make the text comparable between instances; differences smaller than that
        // do not show.
        if (! name.contains ("new_IR") && name != "has_clipped")
            all << name << "=" << String (param->getValue(), 6) << " ";
    }
    return all;
}
} // namespace

int main (int argc, char** argv)
{
    // Declared first and so destroyed last, after the format and the instances. It also makes this
    // thread the message thread, which the editor mode needs for its dispatch loops.
    ScopedJuceInitialiser_GUI juce;
    const String mode = argc > 1 ? argv[1] : "scan";
    const int n = argc > 2 ? atoi (argv[2]) : 10;
    if (SystemStats::getEnvironmentVariable ("IGNOREX", "0") == "1")
        ignoreXErrorsLikeTheApplication();
    VST3PluginFormat format;
    // Taken once JUCE and the format exist, so threads they have already started do not count as
    // left over at the end.
    const int threadsAtStart = countThreads();

    if (mode == "scan")
    {
        for (int i = 0; i < n; ++i)
        {
            OwnedArray<PluginDescription> types;
            format.findAllTypesForFile (types, SystemStats::getEnvironmentVariable ("VST3_BUNDLE", {}));
            check (types.size() == 1, "scan finds one plug-in");
            // load scans again by itself, so each round makes two scans and one instance.
            auto p = load (format, 48000, 512);
            check (p != nullptr, "instance");
            p.reset();
        }
    }
    else if (mode == "cycle")
    {
        for (int i = 0; i < n; ++i)
        {
            // Even rounds run at 96000 and odd ones at 44100, so each instance follows one of
            // another rate in the same process.
            auto p = load (format, i % 2 ? 44100 : 96000, 256);
            p->prepareToPlay (p->getSampleRate(), 256);
            play (*p, 3, 256);
            p->releaseResources();
            p.reset();
            // With n 50 this prints rounds 0, 20, 40 and 49. A count that climbs from line to line
            // shows threads outliving their instances; no check is made of it.
            if (i % 20 == 0 || i == n - 1)
                std::printf ("cycle %d: threads %d\n", i, countThreads());
        }
    }
    else if (mode == "many")
    {
        std::vector<std::unique_ptr<AudioPluginInstance>> all;
        for (int i = 0; i < n; ++i)
        {
            all.push_back (load (format, 48000, 256));
            all.back()->prepareToPlay (48000, 256);
        }
        std::vector<std::thread> threads;
        // Each thread holds a reference to an element of the vector, so the vector must not grow
        // or shrink until all are joined.
        for (auto& p : all)
            threads.emplace_back ([&p] { play (*p, 200, 256); });
        for (auto& t : threads)
            t.join();
        std::printf ("many: %d alive, threads %d\n", n, countThreads());
        // Every other instance goes first, so that some are destroyed while their neighbours still
        // live; clear then takes the rest.
        for (size_t i = 0; i < all.size(); i += 2) all[i].reset();
        all.clear();
    }
    else if (mode == "activate")
    {
        // setActive/setProcessing cycles at changing rates and block sizes, 0-sample blocks.
        auto p = load (format, 44100, 512);
        const double rates[] = { 44100, 48000, 96000, 22050, 192000, 48000 };
        for (int i = 0; i < n; ++i)
        {
            const double rate = rates[i % 6];
            // Blocks go 64, 128, 256, 512 while the rates repeat after six, so twelve cycles pass
            // before a pair of rate and block returns.
            const int block = 64 << (i % 4);
            p->setPlayConfigDetails (2, 2, rate, block);
            p->prepareToPlay (rate, block);
            play (*p, 1, 0);
            play (*p, 20, block);
            play (*p, 1, 0);
            p->releaseResources();
        }
        // A fixed setup whatever the last cycle used, so that the peak below does not depend on n.
        p->prepareToPlay (48000, 512);
        AudioBuffer<float> buffer (2, 512);
        MidiBuffer midi;
        float peak = 0;
        for (int b = 0; b < 100; ++b)
        {
            // The phase runs on across blocks, as b * 512 + i counts samples from the start, so
            // the sine has no jumps at block edges. At 48000 it is about 382 Hz.
            for (int i = 0; i < 512; ++i)
                buffer.setSample (0, i, 0.1f * std::sin ((float) (b * 512 + i) * 0.05f)), buffer.setSample (1, i, buffer.getSample (0, i));
            p->processBlock (buffer, midi);
        }
        // Only the last of the 100 blocks is measured, so silence during the first second or so
        // does not fail the check.
        peak = buffer.getMagnitude (0, 0, 512);
        std::printf ("activate: after %d cycles peak %g\n", n, (double) peak);
        check (peak > 0.001f, "sound after activation cycles");
    }
    else if (mode == "state")
    {
        auto a = load (format, 48000, 256);
        a->prepareToPlay (48000, 256);
        play (*a, 5, 256);
        const auto before = stateText (*a);
        const auto paramsBefore = parameterTexts (*a);
        auto* component = componentOf (*a);
        check (component != nullptr, "the component");

        MemoryBlock good;
        a->getStateInformation (good);
        // Raw component states a host may hand over: its own chunk of another plug-in,
        // nothing, a cut-off one, noise.
        MemoryBlock empty, foreign, noise;
        foreign.append ("VstW\0\0\0\x08\0\0\0\x01\0\0\0\0CcnK", 24);
        Random random (7);
        noise.setSize (4096);
        for (size_t i = 0; i < noise.getSize(); ++i)
            static_cast<char*> (noise.getData())[i] = (char) random.nextInt (256);
        // The component's own state, fetched raw, and cut at every length.
        struct Out : public Steinberg::IBStream
        {
            Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID, void** obj) override { *obj = nullptr; return Steinberg::kNoInterface; }
            Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
            Steinberg::uint32 PLUGIN_API release() override { return 1; }
            Steinberg::tresult PLUGIN_API read (void*, Steinberg::int32, Steinberg::int32* d) override { if (d) *d = 0; return Steinberg::kResultFalse; }
            // Appends whatever the position, which fits a stream whose seek refuses; tell
            // therefore reports the size.
            Steinberg::tresult PLUGIN_API write (void* b, Steinberg::int32 k, Steinberg::int32* d) override { data.append (b, (size_t) k); if (d) *d = k; return Steinberg::kResultOk; }
            Steinberg::tresult PLUGIN_API seek (Steinberg::int64, Steinberg::int32, Steinberg::int64*) override { return Steinberg::kResultFalse; }
            Steinberg::tresult PLUGIN_API tell (Steinberg::int64* p) override { *p = (Steinberg::int64) data.getSize(); return Steinberg::kResultOk; }
            MemoryBlock data;
        } raw;
        // Asked of the component directly, since getStateInformation wraps the state in the JUCE
        // host's own container and cuts would then damage that wrapping.
        component->getState (&raw);
        std::printf ("state: raw component state %d bytes\n", (int) raw.data.getSize());
        std::vector<MemoryBlock> damaged { empty, foreign, noise };
        // The step grows with the length: 0 to 8 one by one, then 10, 12, 14, 16, 19 and so on.
        // Early bytes are cut densely without thousands of rounds for a large state, and the full
        // length is never among them.
        for (size_t cut = 0; cut < raw.data.getSize(); cut += 1 + cut / 8)
            damaged.emplace_back (raw.data.getData(), cut);
        // All go to the same running instance in turn, so each meets whatever the one before left
        // behind, with blocks played in between.
        for (auto& bytes : damaged)
        {
            ByteStream stream (bytes);
            component->setState (&stream);
            play (*a, 2, 256);
        }
        const auto after = stateText (*a);
        check (parameterTexts (*a) == paramsBefore, "damaged states change no parameter: " + parameterTexts (*a));
        // A setting changed, saved and restored elsewhere.
        if (auto* pos = a->getParameters()[2])
            pos->setValueNotifyingHost (0.5f);
        // An index past the end gives null from JUCE's array, so a plug-in with fewer parameters
        // skips the change.
        if (auto* bal = a->getParameters()[10])
            bal->setValueNotifyingHost (0.85f);
        // Changed values travel to the processor with the blocks, so some must run before the
        // state is saved.
        play (*a, 2, 256);
        MemoryBlock saved;
        a->getStateInformation (saved);
        auto b = load (format, 48000, 256);
        b->prepareToPlay (48000, 256);
        play (*b, 3, 256);
        // The instance has already played, so the state arrives in the middle of a run and not
        // before the first block.
        b->setStateInformation (saved.getData(), (int) saved.getSize());
        play (*b, 3, 256);
        check (parameterTexts (*b) == parameterTexts (*a), "restored parameters: " + parameterTexts (*b) + " vs " + parameterTexts (*a));
        MemoryBlock again;
        b->getStateInformation (again);
        check (again == saved, "a restored state saves the same bytes");
        // Presets through the JUCE host's program interface (none: 0 programs).
        std::printf ("state: programs %d, current %d\n", a->getNumPrograms(), a->getCurrentProgram());
    }
    else if (mode == "editor")
    {
        // The editor opened and closed again and again while audio runs on another thread.
        auto p = load (format, 48000, 256);
        p->prepareToPlay (48000, 256);
        std::atomic<bool> running { true };
        std::thread audio ([&] { while (running) { play (*p, 1, 256); Thread::sleep (2); } });
        for (int i = 0; i < n; ++i)
        {
            std::unique_ptr<AudioProcessorEditor> editor (p->createEditorIfNeeded());
            check (editor != nullptr, "editor");
            // Leaves only the loop: the audio thread must still be stopped and joined below, as
            // destroying a joinable std::thread ends the process.
            if (editor == nullptr)
                break;
            editor->addToDesktop (0);
            editor->setVisible (true);
            MessageManager::getInstance()->runDispatchLoopUntil (100);
            editor->removeFromDesktop();
            // The processor must forget its active editor before that is deleted;
            // createEditorIfNeeded would otherwise hand back the old one in the next round.
            p->editorBeingDeleted (editor.get());
            editor.reset();
            // Lets messages posted during the closing arrive after the editor is gone, where a
            // late callback would show.
            MessageManager::getInstance()->runDispatchLoopUntil (20);
            if (i % 10 == 0 || i == n - 1)
                std::printf ("editor %d: threads %d\n", i, countThreads());
        }
        // The thread uses p and running by reference, so it has to end before this scope destroys
        // them.
        running = false;
        audio.join();
    }
    else if (mode == "exit")
    {
        // A careless host: instances alive, audio running, the process ends.
        // Leaked on purpose: nothing of the host is cleaned up.
        auto& kept = *new std::vector<std::unique_ptr<AudioPluginInstance>>();
        for (int i = 0; i < n; ++i)
        {
            kept.push_back (load (format, 48000, 256));
            kept.back()->prepareToPlay (48000, 256);
            play (*kept.back(), 3, 256);
        }
        auto* last = kept.back().get();
        // The raw pointer stays good because the vector is never freed, and growing it moved only
        // the owning pointers, not the instances.
        std::thread ([last] { for (;;) play (*last, 1, 256); }).detach();
        Thread::sleep (50);
        std::printf ("exit: leaving with %d instances\n", n);
        // Flushed by hand so that the line is out even if the process crashes or hangs while
        // exiting.
        std::fflush (stdout);
        // Runs static destructors but not those of main's locals, so the plug-in's library meets
        // the end of the process with audio still running. The summary below is not reached.
        std::exit (0);
    }

    // Lists the names of all threads, the main one included, once more are alive than at the
    // start. Each comm file ends in a newline of its own. Threads left are reported but do not
    // change the exit code.
    for (auto& task : File ("/proc/self/task").findChildFiles (File::findDirectories, false))
        if (countThreads() > threadsAtStart)
            std::printf ("thread left: %s", task.getChildFile ("comm").loadFileAsString().toRawUTF8());
    std::printf ("%s: done, threads %d (at start %d), failures %d\n", mode.toRawUTF8(), countThreads(), threadsAtStart, failures);
    return failures == 0 ? 0 : 1;
}
