#include "AtomicOutputFile.h"
#include "InterruptCleanup.h"

#include <optional>

namespace
{
// Hands the temporary file to InterruptCleanup, with the signals held back during each
// step that creates, renames or removes it.
class RemovedOnSignal final : public AtomicFileWriter::Tracker
{
public:
    void stepBegins() noexcept override { hold.emplace(); }

    void stepEnded (int folder, const char* temporaryName) noexcept override
    {
        if (temporaryName != nullptr)
            InterruptCleanup::arm (folder, temporaryName);
        else
            InterruptCleanup::disarm();

        hold.reset();
    }

private:
    std::optional<InterruptCleanup::Hold> hold;
};

// One for the process, as InterruptCleanup keeps one file at a time; it outlives every
// output file.
RemovedOnSignal& removedOnSignal()
{
    static RemovedOnSignal tracker;
    return tracker;
}
} // namespace

AtomicOutputFile::AtomicOutputFile (const juce::File& target) : AtomicFileWriter (target, &removedOnSignal())
{
}
