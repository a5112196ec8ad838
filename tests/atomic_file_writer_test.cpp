#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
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

    void stepEnded (int folder, const char* temporaryName) noexcept override
    {
        EXPECT_TRUE (inStep) << "a step ended that never began";
        inStep = false;
        reported.push_back (temporaryName != nullptr ? temporaryName : "");

        if (temporaryName != nullptr)
        {
            struct stat info;
            EXPECT_EQ (::fstatat (folder, temporaryName, &info, AT_SYMLINK_NOFOLLOW), 0) << temporaryName;
            EXPECT_TRUE (S_ISREG (info.st_mode)) << temporaryName;
            ASSERT_EQ (::fstat (folder, &info), 0);
            folderReported = info;
        }
    }

    // Whether the folder reported is the one at path.
    bool reportedFolderIs (const juce::File& path) const
    {
        struct stat info;
        return ::stat (path.getFullPathName().toRawUTF8(), &info) == 0 && info.st_dev == folderReported.st_dev
               && info.st_ino == folderReported.st_ino;
    }

    bool inStep = false;
    std::vector<std::string> reported; // "" for none
    struct stat folderReported {};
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
        EXPECT_TRUE (tracker.reportedFolderIs (temp.folder));
        EXPECT_TRUE (juce::String (tracker.reported.front()).matchesWildcard (".out.wav.????????.tmp", false))
            << tracker.reported.front();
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

// Any name the folder takes works: the temporary name, 14 bytes longer, is cut to fit
// (at a character's start); a name too long for the folder fails before anything is made.
TEST (AtomicFileWriter, NamesUpToTheFoldersLimitWork)
{
    const juce::String e (juce::CharPointer_UTF8 ("\xc3\xa9")); // 2 bytes
    struct Case
    {
        const char* what;
        juce::String name;
        bool works;
    };
    const Case cases[] = {
        { "242 bytes", juce::String::repeatedString ("n", 238) + ".wav", true },
        { "255 bytes", juce::String::repeatedString ("n", 251) + ".wav", true },
        { "255 bytes of two-byte characters and one more", juce::String::repeatedString (e, 127) + "n", true },
        { "256 bytes", juce::String::repeatedString ("n", 252) + ".wav", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const TempFolder temp;
        const auto target = temp.folder.getChildFile (c.name);
        CheckingTracker tracker;
        {
            AtomicFileWriter writer (target, &tracker);
            const bool written = writer.open() && writeThrough (writer, "content") && writer.commit();
            EXPECT_EQ (written, c.works) << writer.getError();
            if (! c.works)
            {
                EXPECT_EQ (writer.getError(), "File name too long");
            }
        }
        EXPECT_EQ (temp.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), c.works ? 1 : 0);
        if (c.works)
        {
            EXPECT_EQ (contentOf (target), "content");
            ASSERT_FALSE (tracker.reported.empty());
            const std::string temporary = tracker.reported.front();
            EXPECT_LE (temporary.size(), 255u);
            EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (temporary.c_str(), (int) temporary.size())) << temporary;
            EXPECT_TRUE (juce::String::fromUTF8 (temporary.c_str()).endsWith (".tmp")) << temporary;
        }
    }
}

// A folder renamed during the write: the commit fails (the path asked for no longer leads
// there) and the temporary file goes, from the folder under its new name, as it does when
// the writer is given up.
TEST (AtomicFileWriter, AFolderRenamedMeanwhileKeepsNoTemporaryFile)
{
    for (const bool commits : { true, false })
    {
        SCOPED_TRACE (commits ? "commit" : "given up");
        const TempFolder temp;
        const auto folder = temp.folder.getChildFile ("renders");
        const auto moved = temp.folder.getChildFile ("renders-moved");
        ASSERT_TRUE (folder.createDirectory());
        ASSERT_TRUE (folder.getChildFile ("out.wav").replaceWithText ("old"));

        {
            AtomicFileWriter writer (folder.getChildFile ("out.wav"));
            ASSERT_TRUE (writer.open()) << writer.getError();
            ASSERT_TRUE (writeThrough (writer, "new"));
            ASSERT_EQ (::rename (folder.getFullPathName().toRawUTF8(), moved.getFullPathName().toRawUTF8()), 0);

            if (commits)
            {
                EXPECT_FALSE (writer.commit());
                EXPECT_EQ (writer.getError(), "its folder was moved or replaced during the write");
            }
        }

        EXPECT_EQ (moved.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1) << "a temporary file is left";
        EXPECT_EQ (contentOf (moved.getChildFile ("out.wav")), "old");
        EXPECT_FALSE (folder.exists());
    }
}

// Root replacing another user's file leaves it that user's, with its group and bits.
TEST (AtomicFileWriter, AReplacedFileKeepsItsOwner)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can make a file of another user";

    const TempFolder temp;
    const auto target = temp.folder.getChildFile ("theirs.state");
    ASSERT_TRUE (target.replaceWithText ("old"));
    const auto path = target.getFullPathName().toRawUTF8();
    ASSERT_EQ (::chown (path, 12345, 23456), 0);
    ASSERT_EQ (::chmod (path, 0640), 0);

    AtomicFileWriter writer (target);
    ASSERT_TRUE (writer.open()) << writer.getError();
    ASSERT_TRUE (writeThrough (writer, "new"));
    ASSERT_TRUE (writer.commit()) << writer.getError();

    struct stat info;
    ASSERT_EQ (::stat (path, &info), 0);
    EXPECT_EQ (contentOf (target), "new");
    EXPECT_EQ (info.st_uid, 12345u);
    EXPECT_EQ (info.st_gid, 23456u);
    EXPECT_EQ (info.st_mode & 07777, 0640u);
}
