#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/AtomicFileWriter.h"
#include "support/TempFolder.h"

namespace
{
// Checks what the renderer's signal cleanup relies on: steps come in pairs and never
// nest, a reported temporary file exists when it is reported, and the last report says
// that none is left.
class CheckingTracker final : public AtomicFileWriter::Tracker
{
public:
    void stepBegins() noexcept override
    {
        EXPECT_FALSE (inStep) << "steps nest";
        inStep = true;
    }

    void stepEnded (const char* temporaryFile) noexcept override
    {
        EXPECT_TRUE (inStep) << "a step ended that never began";
        inStep = false;
        reported.push_back (temporaryFile != nullptr ? temporaryFile : "");

        if (temporaryFile != nullptr)
        {
            EXPECT_TRUE (juce::File (temporaryFile).existsAsFile()) << temporaryFile;
        }
    }

    bool inStep = false;
    std::vector<std::string> reported; // "" for none
};

std::string contentOf (const juce::File& file)
{
    return file.loadFileAsString().toStdString();
}

bool writeThrough (AtomicFileWriter& writer, const std::string& text)
{
    auto stream = writer.createStream();
    return stream->write (text.data(), text.size());
}
} // namespace

// Whatever happens between open and commit, the target has either its old or its whole
// new content, and the temporary file (hidden, beside the target) is gone at the end.
TEST (AtomicFileWriter, TheTargetIsReplacedWholeOrKeptAndNoTemporaryFileStays)
{
    struct Case
    {
        const char* what;
        std::function<void (const juce::File& target)> betweenWriteAndCommit;
        bool commits; // false: the writer goes without commit
        bool expectCommitted;
        const char* expectError;
        const char* expectContent; // null: what was put there meanwhile stays, not a file
    };
    const auto replaceBy = [] (mode_t kind)
    {
        return [kind] (const juce::File& target)
        {
            ASSERT_TRUE (target.deleteFile());
            const auto path = target.getFullPathName().toRawUTF8();
            ASSERT_EQ (kind == S_IFIFO ? ::mkfifo (path, 0644) : ::mkdir (path, 0755), 0);
        };
    };
    const Case cases[] = {
        { "committed", {}, true, true, "", "new content" },
        { "given up without commit", {}, false, false, "", "old" },
        { "target replaced by a FIFO meanwhile", replaceBy (S_IFIFO), true, false, "not a regular file", nullptr },
        { "target replaced by a folder meanwhile", replaceBy (S_IFDIR), true, false, "not a regular file", nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const TempFolder temp;
        const auto target = temp.folder.getChildFile ("out.wav");
        ASSERT_TRUE (target.replaceWithText ("old"));
        CheckingTracker tracker;

        {
            AtomicFileWriter writer (target, &tracker);
            ASSERT_TRUE (writer.open()) << writer.getError();
            ASSERT_TRUE (writeThrough (writer, "new content"));

            if (c.betweenWriteAndCommit)
                c.betweenWriteAndCommit (target);

            if (c.commits)
            {
                EXPECT_EQ (writer.commit(), c.expectCommitted);
                EXPECT_EQ (writer.getError(), c.expectError);
            }
        }

        EXPECT_FALSE (tracker.inStep);
        ASSERT_GE (tracker.reported.size(), 2u);
        const auto temporary = juce::File (tracker.reported.front());
        EXPECT_EQ (temporary.getParentDirectory(), temp.folder);
        EXPECT_TRUE (temporary.getFileName().matchesWildcard (".out.wav.*.tmp", false)) << temporary.getFileName();
        EXPECT_EQ (tracker.reported.back(), "");
        EXPECT_EQ (temp.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1) << "a temporary file is left";

        struct stat info;
        ASSERT_EQ (::lstat (target.getFullPathName().toRawUTF8(), &info), 0);
        if (c.expectContent != nullptr)
        {
            ASSERT_TRUE (S_ISREG (info.st_mode));
            EXPECT_EQ (contentOf (target), c.expectContent);
        }
        else
        {
            EXPECT_FALSE (S_ISREG (info.st_mode)) << "replaced what stood there";
        }
    }
}

// Through a link the file it names gets the content; the link stays, and the replaced
// file keeps its permission bits.
TEST (AtomicFileWriter, ALinkStaysAndTheFileItNamesKeepsItsPermissions)
{
    const TempFolder temp;
    const auto real = temp.folder.getChildFile ("real.state");
    ASSERT_TRUE (real.replaceWithText ("old"));
    ASSERT_EQ (::chmod (real.getFullPathName().toRawUTF8(), 0640), 0);
    const auto link = temp.folder.getChildFile ("link.state");
    ASSERT_EQ (::symlink ("real.state", link.getFullPathName().toRawUTF8()), 0);

    AtomicFileWriter writer (link);
    ASSERT_TRUE (writer.open()) << writer.getError();
    ASSERT_TRUE (writeThrough (writer, "new"));
    ASSERT_TRUE (writer.commit()) << writer.getError();

    EXPECT_TRUE (link.isSymbolicLink());
    EXPECT_EQ (contentOf (real), "new");
    struct stat info;
    ASSERT_EQ (::stat (real.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 07777, 0640u);
}
