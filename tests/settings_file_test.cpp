#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <juce_data_structures/juce_data_structures.h>

#include "standalone/SettingsFileCheck.h"
#include "standalone/SettingsFileWriter.h"
#include "standalone/StandaloneFilterApplication.h"
#include "support/Repeated.h"
#include "support/TinyDisk.h"

namespace
{
std::string contentOf (const juce::File& file)
{
    juce::MemoryBlock data;
    file.loadFileAsData (data);
    return data.toString().toStdString();
}

bool writeBytes (const juce::File& file, const std::string& bytes)
{
    // replaceWithData deletes the file when there is nothing to write.
    if (bytes.empty())
        return file.deleteFile() && file.create().wasOk();
    return file.replaceWithData (bytes.data(), bytes.size());
}

void setTypicalValues (juce::PropertySet& settings)
{
    settings.setValue ("windowX", 120);
    settings.setValue ("windowY", 80);
    settings.setValue ("audioSetup", "<DEVICESETUP deviceType=\"JACK\" audioOutputDeviceName=\"system\"/>");
    settings.setValue ("filterState", "40.VC2!....");
    settings.setValue ("lastStateFile", "/home/me/R&B <live> \xc3\xa9.state");
}

// A settings file as the application leaves it at quit.
std::string settingsAsSaved (const juce::File& file)
{
    juce::PropertiesFile settings (file, StandaloneFilterApplication::settingsOptions());
    setTypicalValues (settings);
    EXPECT_TRUE (SettingsFileWriter (settings, 3000).saveIfNeeded());
    return contentOf (file);
}

class SettingsFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = juce::File::createTempFile ("korvanes-settings-test");
        ASSERT_TRUE (folder.createDirectory());
        settings = folder.getChildFile ("Duzuvez_AvuzezavUva.xml");
    }

    void TearDown() override { folder.deleteRecursively(); }

    juce::File sibling (const char* suffix) const { return settings.getSiblingFile (settings.getFileName() + suffix); }

    // What the next start does: checks, then opens the settings as the application does,
    // and quits, saving one value.
    SettingsFileCheck::Result start (juce::String* windowX = nullptr)
    {
        const auto result = SettingsFileCheck::checkAndSetAside (settings);
        if (result.outcome != SettingsFileCheck::Outcome::cannotSetAside)
        {
            juce::PropertiesFile opened (settings, StandaloneFilterApplication::settingsOptions());
            if (windowX != nullptr)
                *windowX = opened.getValue ("windowX", "none");
            opened.setValue ("windowY", 1);
            EXPECT_TRUE (SettingsFileWriter (opened, 3000).saveIfNeeded());
        }
        return result;
    }

    juce::File folder, settings;
};
} // namespace

// Files that JUCE's reader hangs or crashes on, or cannot read: each is kept beside the
// settings under a new name, the start goes on from the defaults, and the start after it
// finds the file the first one wrote and uses it.
TEST_F (SettingsFile, AFileJuceCannotReadSafelyIsKeptAsideAndTheNextStartIsNormal)
{
    const std::string header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    const auto good = settingsAsSaved (settings);

    struct Case
    {
        const char* what;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        { "a processing instruction inside the root, then text", "<PROPERTIES><?x y?>text</PROPERTIES>" },
        { "200,000 nested elements",
          header + "<PROPERTIES><VALUE name=\"audioSetup\">" + repeated ("<a>", 200000) + repeated ("</a>", 200000)
              + "</VALUE></PROPERTIES>\n" },
        { "a file cut short", good.substr (0, good.size() / 2) },
        { "a value that holds such a document (JUCE parses values again when it saves)",
          header + "<PROPERTIES><VALUE name=\"audioSetup\" val=\"&lt;A&gt;&lt;?x y?&gt;text&lt;/A&gt;\"/></PROPERTIES>" },
        { "a character reference cut off", header + "<PROPERTIES><VALUE name=\"x\" val=\"&#x\"/></PROPERTIES>" },
        { "malformed UTF-8", header + "<PROPERTIES><VALUE name=\"x\" val=\"\xe2\x82\"/></PROPERTIES>" },
        { "another document", header + "<Root><mic2_position>3</mic2_position></Root>" },
        { "JUCE's binary form, which the application never writes", std::string ("PROP\xff\xff\xff\x7f", 8) },
        { "an empty file", "" },
        // JUCE's parser copies an attribute value once per reference in it: this stalled
        // every start for about 30 s.
        { "400,000 references in one value",
          header + "<PROPERTIES><VALUE name=\"lastStateFile\" val=\"" + repeated ("&amp;", 400000) + "\"/></PROPERTIES>\n" },
        { "a long value with a few references",
          header + "<PROPERTIES><VALUE name=\"filterState\" val=\"" + repeated ("A", 3 << 20) + "&amp;&amp;&amp;&amp;&amp;&amp;\"/></PROPERTIES>\n" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (writeBytes (settings, c.bytes));

        juce::String windowX;
        const auto first = start (&windowX);
        EXPECT_EQ (first.outcome, SettingsFileCheck::Outcome::setAside);
        EXPECT_EQ (first.keptAs, sibling (".corrupt"));
        EXPECT_EQ (contentOf (sibling (".corrupt")), c.bytes) << "kept byte for byte";
        EXPECT_EQ (windowX, "none") << "the start goes on from the defaults";

        const auto next = start (&windowX);
        EXPECT_EQ (next.outcome, SettingsFileCheck::Outcome::usable);
        EXPECT_EQ (windowX, "none");
        EXPECT_FALSE (sibling (".corrupt-2").exists());

        ASSERT_TRUE (sibling (".corrupt").deleteFile());
    }
}

// What the application itself writes, and what a person may reasonably have edited, is
// used as it is.
TEST_F (SettingsFile, ReadableSettingsAreUsedUnchanged)
{
    const auto good = settingsAsSaved (settings);
    struct Case
    {
        const char* what;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        { "as JUCE saves them", good },
        { "with a byte order mark", "\xef\xbb\xbf" + good },
        { "with comments and blank lines", "<!-- mine -->\n\n<PROPERTIES>\n  <VALUE name=\"windowX\" val=\"120\"/>\n</PROPERTIES>\n" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (writeBytes (settings, c.bytes));
        EXPECT_TRUE (SettingsFileCheck::isUsable (settings));

        juce::String windowX;
        EXPECT_EQ (start (&windowX).outcome, SettingsFileCheck::Outcome::usable);
        EXPECT_EQ (windowX, "120");
        EXPECT_FALSE (sibling (".corrupt").exists());
    }

    // No file: the first start.
    ASSERT_TRUE (settings.deleteFile());
    EXPECT_EQ (SettingsFileCheck::checkAndSetAside (settings).outcome, SettingsFileCheck::Outcome::usable);
    EXPECT_FALSE (settings.exists());
}

// Something that only looks like a file is set aside without being opened: a FIFO
// without a writer would block the start for good.
TEST_F (SettingsFile, AFifoOrFolderInItsPlaceIsSetAsideUnopened)
{
    ASSERT_EQ (::mkfifo (settings.getFullPathName().toRawUTF8(), 0600), 0);
    EXPECT_EQ (start().outcome, SettingsFileCheck::Outcome::setAside);
    struct stat info;
    ASSERT_EQ (::stat (sibling (".corrupt").getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_TRUE (S_ISFIFO (info.st_mode));
    EXPECT_TRUE (settings.existsAsFile()) << "the start wrote its settings";

    ASSERT_TRUE (settings.deleteFile());
    ASSERT_TRUE (settings.createDirectory());
    EXPECT_EQ (start().outcome, SettingsFileCheck::Outcome::setAside);
    EXPECT_TRUE (sibling (".corrupt-2").isDirectory());
    EXPECT_TRUE (settings.existsAsFile());
}

// A name that cannot be followed is reported, not taken for a first start whose settings
// then never get saved: a loop of links is set aside like a damaged file, so that the
// start writes a new one; a path through a file cannot be set aside and says so.
TEST_F (SettingsFile, ALinkLoopIsSetAsideAndAPathThroughAFileIsSaidSo)
{
    ASSERT_EQ (::symlink (settings.getFileName().toRawUTF8(), settings.getFullPathName().toRawUTF8()), 0);
    EXPECT_FALSE (SettingsFileCheck::isUsable (settings));
    EXPECT_EQ (start().outcome, SettingsFileCheck::Outcome::setAside);
    EXPECT_TRUE (sibling (".corrupt").isSymbolicLink());
    EXPECT_TRUE (settings.existsAsFile()) << "the start wrote its settings";

    const auto notAFolder = folder.getChildFile ("file");
    ASSERT_TRUE (notAFolder.replaceWithText ("a file"));
    const auto result = SettingsFileCheck::checkAndSetAside (notAFolder.getChildFile ("Duzuvez_AvuzezavUva.xml"));
    EXPECT_EQ (result.outcome, SettingsFileCheck::Outcome::cannotSetAside);

    // A link to a file not made yet is the first start of a file kept elsewhere.
    const auto elsewhere = folder.getChildFile ("elsewhere.xml");
    ASSERT_TRUE (settings.deleteFile());
    ASSERT_EQ (::symlink (elsewhere.getFullPathName().toRawUTF8(), settings.getFullPathName().toRawUTF8()), 0);
    EXPECT_EQ (start().outcome, SettingsFileCheck::Outcome::usable);
    EXPECT_TRUE (settings.isSymbolicLink());
    EXPECT_TRUE (elsewhere.existsAsFile());
}

// Earlier copies stay as they are; each new one takes the next free name.
TEST_F (SettingsFile, EarlierCopiesAreNeverOverwritten)
{
    ASSERT_TRUE (writeBytes (sibling (".corrupt"), "first"));
    ASSERT_TRUE (writeBytes (sibling (".corrupt-2"), "second"));
    ASSERT_TRUE (writeBytes (settings, "<PROPERTIES><?x y?>third</PROPERTIES>"));

    const auto result = SettingsFileCheck::checkAndSetAside (settings);

    EXPECT_EQ (result.outcome, SettingsFileCheck::Outcome::setAside);
    EXPECT_EQ (result.keptAs, sibling (".corrupt-3"));
    EXPECT_EQ (contentOf (sibling (".corrupt")), "first");
    EXPECT_EQ (contentOf (sibling (".corrupt-2")), "second");
    EXPECT_EQ (contentOf (sibling (".corrupt-3")), "<PROPERTIES><?x y?>third</PROPERTIES>");
}

// A file that fails and cannot be renamed is reported as such (the application then
// opens no settings at all) and left where it is.
TEST_F (SettingsFile, AFileThatCannotBeMovedIsLeftAndSaidSo)
{
    const juce::File unreadable ("/proc/version"); // reads as empty; its folder takes no renames
    const auto result = SettingsFileCheck::checkAndSetAside (unreadable);
    EXPECT_EQ (result.outcome, SettingsFileCheck::Outcome::cannotSetAside);
    EXPECT_TRUE (unreadable.existsAsFile());
}

// The settings of all users lie where only an administrator writes, so the application
// cannot set a bad one aside: it leaves it unread, or every start of every user would
// hang on it, while a good one still fills in the keys a user's file lacks.
TEST_F (SettingsFile, TheFileOfAllUsersIsReadOnlyWhenItIsSafeToRead)
{
    const auto options = StandaloneFilterApplication::settingsOptions();
    struct Case
    {
        const char* what;
        std::string bytes; // none: a FIFO
        bool read;
    };
    const std::vector<Case> cases = {
        { "a good file", "<PROPERTIES><VALUE name=\"windowX\" val=\"120\"/></PROPERTIES>", true },
        { "a processing instruction inside the root, then text", "<PROPERTIES><?x y?>text</PROPERTIES>", false },
        { "a file larger than any settings file",
          "<PROPERTIES><VALUE name=\"windowX\" val=\"" + repeated ("1", (int) SettingsFileCheck::maxFileSize) + "\"/></PROPERTIES>",
          false },
        { "a FIFO", "", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        settings.deleteFile();
        if (c.bytes.empty())
            ASSERT_EQ (::mkfifo (settings.getFullPathName().toRawUTF8(), 0600), 0);
        else
            ASSERT_TRUE (writeBytes (settings, c.bytes));

        const auto common = StandaloneFilterApplication::openCommonSettings (settings, options);
        EXPECT_EQ (common != nullptr, c.read);
        if (common != nullptr)
        {
            EXPECT_EQ (common->getValue ("windowX"), "120");
        }
        EXPECT_TRUE (settings.exists()) << "left where it is";
    }
}

// The file the application writes is the one JUCE's own writer would write, so that
// every JUCE version and tool reads it as before.
TEST_F (SettingsFile, TheWriterWritesWhatJuceWrites)
{
    auto juceOptions = StandaloneFilterApplication::settingsOptions();
    juceOptions.doNotSave = false;
    const auto byJuce = folder.getChildFile ("juce.xml");
    {
        juce::PropertiesFile written (byJuce, juceOptions);
        setTypicalValues (written);
        ASSERT_TRUE (written.save());
    }

    EXPECT_EQ (settingsAsSaved (settings), contentOf (byJuce));
}

// A change is written a set time after it (the application's 3 s), as JUCE's writer
// would, without waiting for the quit.
TEST_F (SettingsFile, TheWriterWritesAfterAChange)
{
    juce::PropertiesFile opened (settings, StandaloneFilterApplication::settingsOptions());
    SettingsFileWriter writer (opened, 50);
    opened.setValue ("windowX", 7);
    EXPECT_FALSE (settings.exists()) << "not at once";

    for (int i = 0; i < 100 && ! settings.exists(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);

    EXPECT_NE (contentOf (settings).find ("\"windowX\" val=\"7\""), std::string::npos);
    EXPECT_FALSE (opened.needsToBeSaved());
}

// On a full disk, and on one with room for only part of the file (where the write comes
// back short without an error, which JUCE's writer takes for success), the save fails and
// the last good settings stay; the change is written once there is room again.
TEST (SettingsOnAFullDisk, TheLastGoodSettingsStay)
{
    struct Case
    {
        const char* what;
        bool leaveOneBlock;
    };
    for (const auto& c : { Case { "full", false }, Case { "room for part of the file", true } })
    {
        SCOPED_TRACE (c.what);
        const TinyDisk disk;
        if (! disk.isMounted())
            GTEST_SKIP() << disk.whyNot();

        const auto file = disk.getFolder().getChildFile ("Duzuvez_AvuzezavUva.xml");
        juce::PropertiesFile settings (file, StandaloneFilterApplication::settingsOptions());
        SettingsFileWriter writer (settings, 3000);
        settings.setValue ("windowX", 120);
        ASSERT_TRUE (writer.saveIfNeeded());
        const auto good = contentOf (file);

        const auto reserve = disk.getFolder().getChildFile ("reserve");
        ASSERT_TRUE (reserve.replaceWithText (juce::String::repeatedString ("r", 4096)));
        ASSERT_TRUE (disk.fill());
        if (c.leaveOneBlock)
        {
            ASSERT_TRUE (reserve.deleteFile());
        }

        settings.setValue ("windowX", 300);
        settings.setValue ("filterState", juce::String::repeatedString ("A", 10000)); // more than a block

        EXPECT_FALSE (writer.saveIfNeeded());
        EXPECT_EQ (contentOf (file), good);
        EXPECT_TRUE (settings.needsToBeSaved());
        EXPECT_EQ (disk.getFolder().getNumberOfChildFiles (juce::File::findFiles, "*"), c.leaveOneBlock ? 2 : 3)
            << "no temporary file left";

        ASSERT_TRUE (disk.getFolder().getChildFile ("filler").deleteFile());
        EXPECT_TRUE (writer.saveIfNeeded());
        EXPECT_NE (contentOf (file).find ("\"windowX\" val=\"300\""), std::string::npos);
    }
}
