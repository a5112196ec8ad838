#include <atomic>
#include <chrono>
#include <deque>
#include <initializer_list>
#include <memory>
#include <utility>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "processor/Speaker_KorvanesAudioProcessor.h"
#include "processor/StateBlob.h"
#include "standalone/StandaloneFilterApplication.h"
#include "standalone/StandaloneFilterWindow.h"
#include "support/IgnoreXErrors.h"
#include "support/TinyDisk.h"

namespace
{
// Dialogs that answer from a script instead of asking a person, and remember what the
// window asked and reported.
class ScriptedDialogs final : public StateFileDialogs
{
public:
    // What a chooser was asked for. The kind is "open" or "save", which tells the two choosers
    // apart even where their titles are alike.
    struct Request
    {
        juce::String kind, title;
        juce::File startingFile;
    };

    struct Warning
    {
        juce::String title, message;
    };

    std::deque<juce::File> answers; // an empty File is a cancel
    std::vector<Request> requests;
    std::vector<Warning> warnings;

    juce::File chooseFileToOpen (const juce::String& title, const juce::File& startingFile) override
    {
        return answer ("open", title, startingFile);
    }

    juce::File chooseFileToSave (const juce::String& title, const juce::File& startingFile) override
    {
        return answer ("save", title, startingFile);
    }

    void showWarning (const juce::String& title, const juce::String& message) override
    {
        warnings.push_back ({ title, message });
    }

private:
    // Both choosers end here. The request is recorded before the queue is looked at, so a
    // cancelled chooser still counts as having asked.
    juce::File answer (const juce::String& kind, const juce::String& title, const juce::File& startingFile)
    {
        requests.push_back ({ kind, title, startingFile });

        // A script that has run out answers like a cancel, so a test of cancelling needs to queue
        // nothing, and a chooser nobody expected cannot pick a file.
        if (answers.empty())
            return {};

        // Copied out first, because pop_front destroys the element that front refers to.
        auto file = answers.front();
        answers.pop_front();
        return file;
    }
};

// JUCE marks the index-based parameter calls as deprecated; the warning is silenced just around
// these two wrappers, and the tests go through them.
JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")
float parameter (juce::AudioProcessor& processor, int index)
{
    return processor.getParameter (index);
}

void setParameter (juce::AudioProcessor& processor, int index, float value)
{
    processor.setParameter (index, value);
}
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

juce::MemoryBlock stateWithMic2Position (float position)
{
    // A fresh processor leaves every other parameter at its default, so the blob differs from a
    // default one by this position alone. Tests compare such blobs byte for byte with saved files.
    Speaker_KorvanesAudioProcessor processor;
    setParameter (processor, ParameterIndex::mic2_position, position);
    juce::MemoryBlock blob;
    processor.getStateInformation (blob);
    return blob;
}

// A state blob that holds only the given values (name, text), as a state file may.
juce::MemoryBlock partialState (std::initializer_list<std::pair<const char*, const char*>> values)
{
    // One child element for each value, with the value as its text. Parameters that are not listed
    // are simply absent from the blob.
    juce::XmlElement root ("Root");
    for (const auto& [name, text] : values)
        root.createNewChildElement (name)->addTextElement (text);
    juce::MemoryBlock blob;
    // Wraps the XML in JUCE's binary form, so the result can be written to a file or stored as
    // base64 like a blob from a processor.
    juce::AudioProcessor::copyXmlToBinary (root, blob);
    return blob;
}

juce::MemoryBlock stateOf (juce::AudioProcessor& processor)
{
    // Starts from an empty block on each call, so two results can be compared as whole states and
    // not just by one parameter.
    juce::MemoryBlock blob;
    processor.getStateInformation (blob);
    return blob;
}

// An unreadable or missing file gives an empty block here, which then fails the comparison with a
// real state blob in the calling test.
juce::MemoryBlock contentOf (const juce::File& file)
{
    juce::MemoryBlock data;
    file.loadFileAsData (data);
    return data;
}

// A path that exists as a file but cannot be replaced (its folder takes no new files),
// even for root.
const juce::File unwritableFile ("/proc/version");

// A file too large to be a state file, which is therefore not read: one that cannot be
// loaded, even for root. Sparse, so it takes no room.
juce::File tooLargeStateFile (const juce::File& folder)
{
    // A fixed name within the test's own folder, so the file goes away with that folder in
    // TearDown.
    const auto file = folder.getChildFile ("huge.state");
    if (auto out = file.createOutputStream())
    {
        // Seeking to the limit and writing one byte there gives a length of maxFileSize + 1, the
        // smallest size that is over it. The stream closes at the end of this block, so the byte
        // is on disk before the path is returned.
        EXPECT_TRUE (out->setPosition ((juce::int64) StateBlob::maxFileSize) && out->writeByte (1));
    }
    return file;
}

// Holds what a test shares between its windows: the folder, the settings and the window open at
// the moment. A test that wants certain start-up settings must store them before it calls open(),
// since the window reads them while it is built.
class StandaloneWindowTest : public ::testing::Test
{
protected:
    // Runs once before the first test of the suite, so the handler is in place before any window
    // exists.
    static void SetUpTestSuite() { ignoreXErrorsLikeTheApplication(); }

    void SetUp() override
    {
        // createTempFile only picks an unused name and creates nothing, hence the explicit
        // createDirectory after it.
        folder = juce::File::createTempFile ("korvanes-window-test");
        ASSERT_TRUE (folder.createDirectory());
        settings = std::make_unique<juce::PropertiesFile> (folder.getChildFile ("settings.xml"),
                                                           StandaloneFilterApplication::settingsOptions());
    }

    void TearDown() override
    {
        // The order matters: closing the window still writes to the settings, and the settings
        // object may save its file when destroyed, so the folder has to go last. The other way
        // round, a late save could bring the folder or its file back.
        window.reset();
        settings.reset();
        folder.deleteRecursively();
    }

    // Builds a window with fresh dialogs and makes it the fixture's current one. A window still
    // open is destroyed only after the new one is complete, so the new one does not see what the
    // old one writes on closing. Tests that need those values call window.reset() first.
    StandaloneFilterWindow& open (const juce::String& commandLine = {}, bool withSettings = true)
    {
        auto scripted = std::make_unique<ScriptedDialogs>();
        // Taken before the move below, which leaves the unique_ptr empty. The pointer only
        // borrows: it must not be used after window.reset() until the next open().
        dialogs = scripted.get();
        window = std::make_unique<StandaloneFilterWindow> ("Duzuvez_AvuzezavUva v0.0.0",
                                                           juce::Colour (0xff202020),
                                                           withSettings ? settings.get() : nullptr,
                                                           commandLine,
                                                           std::move (scripted));
        return *window;
    }

    // Asks the window anew on each call instead of keeping a reference, so a test still reaches
    // the right object after a reset to the default state.
    juce::AudioProcessor& processor() { return *window->getProcessor(); }
    float mic2Position() { return parameter (processor(), ParameterIndex::mic2_position); }

    juce::File writeStateFile (const juce::String& name, float mic2Position)
    {
        auto file = folder.getChildFile (name);
        const auto blob = stateWithMic2Position (mic2Position);
        // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void.
        EXPECT_TRUE (file.replaceWithData (blob.getData(), blob.getSize()));
        return file;
    }

    // Puts a state where a closing window leaves its own, under the same key and in the same
    // base64 form. It has an effect only on windows opened afterwards.
    void storeFilterState (float mic2Position)
    {
        settings->setValue ("filterState", stateWithMic2Position (mic2Position).toBase64Encoding());
    }

    juce::File folder;
    // Declared before the window on purpose: members are destroyed in reverse order, so the window
    // would still find its settings even without the explicit resets in TearDown.
    std::unique_ptr<juce::PropertiesFile> settings;
    std::unique_ptr<StandaloneFilterWindow> window;
    ScriptedDialogs* dialogs = nullptr;
};

// Requires exactly one warning since the dialogs were created or last cleared, so a test that
// provokes two must clear the list in between. A wrong count ends this helper early, which keeps
// the indexing below in range, but the calling test goes on.
void expectWarning (const ScriptedDialogs& dialogs, const char* title, const char* message)
{
    ASSERT_EQ (dialogs.warnings.size(), 1u);
    EXPECT_EQ (dialogs.warnings[0].title, title);
    EXPECT_EQ (dialogs.warnings[0].message, message);
}
} // namespace

TEST_F (StandaloneWindowTest, MenuBarOffersFileAndOptionsItems)
{
    auto& w = open();
    EXPECT_EQ (w.getMenuBarNames(), juce::StringArray ({ "File", "Options" }));

    // A plain copy of the two properties compared, because the menu being walked is local to the
    // lambda and is gone when it returns.
    struct Item
    {
        int id;
        juce::String text;
    };

    const auto itemsOf = [&] (int menuIndex)
    {
        std::vector<Item> items;
        const auto menu = w.getMenuForIndex (menuIndex, {});
        juce::PopupMenu::MenuItemIterator it (menu);

        while (it.next())
        {
            const auto& item = it.getItem();
            // Checked for every entry here, so that the tables below need to list only ids and
            // texts.
            EXPECT_TRUE (item.isSeparator || (item.isEnabled && ! item.isTicked));
            // Separators get the text "-" so that their place in the menu is compared too; they
            // carry the id 0.
            items.push_back ({ item.itemID, item.isSeparator ? juce::String ("-") : item.text });
        }

        return items;
    };

    // The ids are written as numbers and not through the window's constants, so renumbering the
    // items shows up as a failure.
    const std::vector<Item> file { { 1, "Load a saved state..." }, { 2, "Save current state" },
                                   { 3, "Save current state as..." }, { 0, "-" },
                                   { 4, "Reset to default state" }, { 0, "-" }, { 5, "Quit" } };
    const std::vector<Item> options { { 6, "Audio Settings..." }, { 0, "-" } };

    for (const auto& [menuIndex, expected] : { std::pair { 0, file }, std::pair { 1, options } })
    {
        const auto actual = itemsOf (menuIndex);
        // Fatal, because the loop below indexes both lists by the length of the first.
        ASSERT_EQ (actual.size(), expected.size()) << "menu " << menuIndex;

        for (size_t i = 0; i < actual.size(); ++i)
        {
            EXPECT_EQ (actual[i].id, expected[i].id) << "menu " << menuIndex << " entry " << i;
            EXPECT_EQ (actual[i].text, expected[i].text) << "menu " << menuIndex << " entry " << i;
        }
    }

    // An index past the last menu must give an empty menu.
    EXPECT_EQ (itemsOf (2).size(), 0u);
}

TEST_F (StandaloneWindowTest, ShowsTheEditorBelowTheMenuBarAtItsOwnSize)
{
    auto& w = open();
    auto* content = w.getContentComponent();
    ASSERT_NE (content, nullptr);
    EXPECT_EQ (content, processor().getActiveEditor());

    // A second editor made directly from the processor shows the size the editor asks for by
    // itself. Had the window squeezed its content to make room for the menu bar, the heights would
    // differ.
    const std::unique_ptr<juce::AudioProcessorEditor> freshEditor (processor().createEditor());
    EXPECT_EQ (content->getWidth(), freshEditor->getWidth());
    EXPECT_EQ (content->getHeight(), freshEditor->getHeight());
    EXPECT_NE (w.getMenuBarComponent(), nullptr);
    // Building the window puts it on the desktop but does not show it. The tests rely on that, and
    // whoever creates a window has to make it visible.
    EXPECT_TRUE (w.isOnDesktop());
    EXPECT_FALSE (w.isVisible());
    EXPECT_EQ (w.getName(), "Duzuvez_AvuzezavUva v0.0.0");
}

TEST_F (StandaloneWindowTest, LoadStateAppliesTheChosenFileAndMakesItCurrent)
{
    // The last file used, from an earlier run. It does not exist and is not loaded at start; it
    // only decides where the chooser opens, as the last check shows.
    settings->setValue ("lastStateFile", folder.getChildFile ("earlier.state").getFullPathName());
    const auto file = writeStateFile ("chosen.state", 3.0f);
    auto& w = open();
    dialogs->answers.push_back (file);

    // Goes through the menu handler and not loadState(), so the link from item id to action is
    // covered as well.
    w.menuItemSelected (StandaloneFilterWindow::loadStateItem, 0);

    EXPECT_EQ (mic2Position(), 3.0f);
    EXPECT_EQ (w.getCurrentStateFile(), file.getFullPathName());
    EXPECT_TRUE (dialogs->warnings.empty());
    ASSERT_EQ (dialogs->requests.size(), 1u);
    EXPECT_EQ (dialogs->requests[0].kind, "open");
    EXPECT_EQ (dialogs->requests[0].title, "Load a saved state");
    EXPECT_EQ (dialogs->requests[0].startingFile, folder.getChildFile ("earlier.state"));
}

// "Load a saved state" while the device runs: the loaded settings are heard from the next
// block on, so the load requests of the microphones it moved are raised (and only those),
// as is the rebuild request when it changed a switch or the balance.
TEST_F (StandaloneWindowTest, LoadStateWhilePlayingAsksForWhatItChanged)
{
    // Moves the second microphone and the balance but says nothing of the first microphone, so
    // only mic2_load_new_IR and create_new_IRsum should rise.
    const auto blob = partialState ({ { "mic2_position", "3" }, { "balance", "0.5" } });
    const auto file = folder.getChildFile ("moved.state");
    ASSERT_TRUE (file.replaceWithData (blob.getData(), blob.getSize()));

    auto& w = open();
    // No audio thread consumes the requests while they are looked at.
    w.getDeviceManager()->closeAudioDevice();
    // Start-up may have raised these requests already. Clearing them here, after the window is
    // open, means that whatever is 1 later came from the load.
    for (int request : { ParameterIndex::mic1_load_new_IR, ParameterIndex::mic2_load_new_IR,
                         ParameterIndex::create_new_IRsum })
        setParameter (processor(), request, 0.0f);

    dialogs->answers.push_back (file);
    w.loadState();

    EXPECT_EQ (mic2Position(), 3.0f);
    EXPECT_EQ (parameter (processor(), ParameterIndex::mic1_load_new_IR), 0.0f);
    EXPECT_EQ (parameter (processor(), ParameterIndex::mic2_load_new_IR), 1.0f);
    EXPECT_EQ (parameter (processor(), ParameterIndex::create_new_IRsum), 1.0f);

    // Loading the same file again changes nothing and asks for nothing.
    for (int request : { ParameterIndex::mic2_load_new_IR, ParameterIndex::create_new_IRsum })
        setParameter (processor(), request, 0.0f);
    // Needed again, since the first load took its answer off the queue; without it the second load
    // would be a cancel and the checks would prove nothing.
    dialogs->answers.push_back (file);
    w.loadState();
    EXPECT_EQ (parameter (processor(), ParameterIndex::mic2_load_new_IR), 0.0f);
    EXPECT_EQ (parameter (processor(), ParameterIndex::create_new_IRsum), 0.0f);
}

// Three ways for a read to fail: no file, a file over the size limit, and a folder. Each gives the
// same warning, leaves the position at its default 0 and still makes the path current, so that a
// later save is aimed at it.
TEST_F (StandaloneWindowTest, LoadStateThatCannotReadKeepsTheStateButRemembersTheFile)
{
    for (const auto& chosen : { folder.getChildFile ("missing.state"), tooLargeStateFile (folder), folder })
    {
        // Each round gets new dialogs with the new window, so the warning count starts from zero
        // without clearing.
        auto& w = open();
        dialogs->answers.push_back (chosen);

        w.loadState();

        EXPECT_EQ (mic2Position(), 0.0f) << chosen.getFullPathName();
        EXPECT_EQ (w.getCurrentStateFile(), chosen.getFullPathName());
        expectWarning (*dialogs, "Error whilst loading", "Couldn't read from the specified file!");
    }
}

// A FIFO given as the state file, at start or from the chooser, is refused without being
// opened, which would wait for a writer for good: the usual load error instead.
TEST_F (StandaloneWindowTest, AStateFileThatIsAFifoIsAnErrorNotAWait)
{
    const auto fifo = folder.getChildFile ("some.fifo");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    // A reader that blocks on the FIFO is let go by a writer's open, so that a failure
    // shows here instead of hanging the test.
    std::atomic<bool> done { false }, readerWaited { false };
    // From here to the join, the test body uses no fatal assertion directly: returning early would
    // destroy a joinable thread, which terminates the whole program.
    std::thread releaser ([&]
    {
        while (! done)
        {
            // A non-blocking open for writing succeeds on a FIFO only while some reader has it
            // open, and fails at once otherwise. Success therefore proves that the window opened
            // the FIFO, and closing this end again gives the reader its end of file.
            const int fd = ::open (fifo.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
            {
                readerWaited = true;
                ::close (fd);
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }
    });

    // Shows that the failed file does not fall back on the settings: the position must be 0, not
    // the stored 2.
    storeFilterState (2.0f);
    auto& w = open (fifo.getFullPathName());
    expectWarning (*dialogs, "Error whilst loading", "Couldn't read from the specified file!");
    EXPECT_EQ (mic2Position(), 0.0f);
    EXPECT_EQ (w.getCurrentStateFile(), fifo.getFullPathName());

    dialogs->warnings.clear();
    dialogs->answers.push_back (fifo);
    w.loadState();
    expectWarning (*dialogs, "Error whilst loading", "Couldn't read from the specified file!");

    // Set before the join, or the loop would never end. The flag is checked only after the join,
    // when no further attempt can change it.
    done = true;
    releaser.join();
    EXPECT_FALSE (readerWaited);
}

TEST_F (StandaloneWindowTest, CancelledChoosersChangeNothing)
{
    const auto current = writeStateFile ("current.state", 2.0f);
    auto& w = open (current.getFullPathName());
    // Read after the window has opened the file and before the choosers run, so any write caused
    // by a cancelled save would show.
    const auto before = contentOf (current);

    // No answers are queued, so both choosers return an empty file, which stands for a cancel.
    w.loadState();
    w.saveStateAs();

    EXPECT_EQ (w.getCurrentStateFile(), current.getFullPathName());
    EXPECT_EQ (mic2Position(), 2.0f);
    EXPECT_EQ (contentOf (current), before);
    EXPECT_EQ (dialogs->requests.size(), 2u);
    EXPECT_TRUE (dialogs->warnings.empty());
}

TEST_F (StandaloneWindowTest, SaveStateWithoutCurrentFileAsksWhereToSave)
{
    auto& w = open();
    setParameter (processor(), ParameterIndex::mic2_position, 1.0f);
    const auto target = folder.getChildFile ("new.state");
    dialogs->answers.push_back (target);

    w.menuItemSelected (StandaloneFilterWindow::saveStateItem, 0);

    ASSERT_EQ (dialogs->requests.size(), 1u);
    EXPECT_EQ (dialogs->requests[0].kind, "save");
    EXPECT_EQ (dialogs->requests[0].title, "Save current state");
    // With neither a current file nor a remembered one, the chooser gets no starting place.
    EXPECT_EQ (dialogs->requests[0].startingFile, juce::File());
    EXPECT_EQ (contentOf (target), stateOf (processor()));
    EXPECT_EQ (w.getCurrentStateFile(), target.getFullPathName());
    EXPECT_TRUE (dialogs->warnings.empty());
}

TEST_F (StandaloneWindowTest, SaveStateWritesBackToTheCurrentFileWithoutAsking)
{
    // The file starts at 2 and the parameter is moved to 4 after the load, so the final content
    // can only come from the save.
    const auto current = writeStateFile ("current.state", 2.0f);
    auto& w = open();
    dialogs->answers.push_back (current);
    w.loadState();
    setParameter (processor(), ParameterIndex::mic2_position, 4.0f);

    w.saveState();

    EXPECT_EQ (dialogs->requests.size(), 1u); // only the load asked
    EXPECT_EQ (contentOf (current), stateOf (processor()));
    EXPECT_EQ (contentOf (current), stateWithMic2Position (4.0f));
    EXPECT_TRUE (dialogs->warnings.empty());
}

// A current path that no longer names a plain file must not be written to silently: saveState()
// turns to the chooser, and the file chosen there becomes the current one.
TEST_F (StandaloneWindowTest, SaveStateWhoseCurrentFileIsGoneAsksWhereToSave)
{
    enum class Gone { deleted, movedAway, nowAFolder };

    for (const auto gone : { Gone::deleted, Gone::movedAway, Gone::nowAFolder })
    {
        const auto current = writeStateFile ("current.state", 2.0f);
        // Given on the command line, the file becomes current without using the chooser, so the
        // one request counted below is the save's.
        auto& w = open (current.getFullPathName());

        if (gone == Gone::deleted)
            ASSERT_TRUE (current.deleteFile());
        else if (gone == Gone::movedAway)
            ASSERT_TRUE (current.moveFileTo (folder.getChildFile ("elsewhere.state")));
        else
            ASSERT_TRUE (current.deleteFile() && current.createDirectory());

        const auto replacement = folder.getChildFile ("replacement.state");
        dialogs->answers.push_back (replacement);

        w.saveState();

        ASSERT_EQ (dialogs->requests.size(), 1u);
        EXPECT_EQ (dialogs->requests[0].kind, "save");
        EXPECT_EQ (contentOf (replacement), stateOf (processor()));
        EXPECT_EQ (w.getCurrentStateFile(), replacement.getFullPathName());
        EXPECT_TRUE (dialogs->warnings.empty());

        // Clears up for the next round, which creates current.state afresh; in the last case a
        // folder stands at that path, hence the recursive delete.
        window.reset();
        current.deleteRecursively();
        replacement.deleteFile();
    }
}

TEST_F (StandaloneWindowTest, SaveStateThatCannotWriteTheCurrentFileSaysSo)
{
    auto& w = open();
    dialogs->answers.push_back (unwritableFile);
    w.loadState(); // makes the file current
    // Drops anything the load reported, so that expectWarning counts the save alone.
    dialogs->warnings.clear();

    w.saveState();

    // The one request is the load's: a failed write to an existing current file is reported and
    // does not open a chooser.
    EXPECT_EQ (dialogs->requests.size(), 1u);
    expectWarning (*dialogs, "Error whilst saving", "Couldn't write to the current save file!");
}

TEST_F (StandaloneWindowTest, SaveStateAsWritesTheChosenFile)
{
    auto& w = open();
    setParameter (processor(), ParameterIndex::mic2_position, 3.0f);
    // Holds a different position from the processor's, so equality with the state at 3 proves that
    // the old content was replaced.
    const auto existing = writeStateFile ("existing.state", 1.0f);
    dialogs->answers.push_back (existing);

    w.menuItemSelected (StandaloneFilterWindow::saveStateAsItem, 0);

    EXPECT_EQ (contentOf (existing), stateWithMic2Position (3.0f));
    EXPECT_EQ (w.getCurrentStateFile(), existing.getFullPathName());
    EXPECT_TRUE (dialogs->warnings.empty());
}

TEST_F (StandaloneWindowTest, SaveStateAsThatCannotWriteSaysSoAndStillRemembersTheFile)
{
    // A plain file used as if it were a folder: no path below it can be created, whatever rights
    // the user has.
    const auto blocker = folder.getChildFile ("plain-file");
    ASSERT_TRUE (blocker.replaceWithText ("not a folder"));
    const auto impossible = blocker.getChildFile ("state");
    auto& w = open();
    dialogs->answers.push_back (impossible);

    w.saveStateAs();

    EXPECT_FALSE (impossible.exists());
    EXPECT_EQ (w.getCurrentStateFile(), impossible.getFullPathName());
    expectWarning (*dialogs, "Error whilst saving", "Couldn't write to the specified file!");
}

// A save on a full disk fails with the usual message, and the state file it would have
// replaced keeps its content; nothing else is left on the disk.
TEST_F (StandaloneWindowTest, SaveOnAFullDiskKeepsTheOldFileAndSaysSo)
{
    struct Case
    {
        const char* what;
        bool saveAs;
        const char* message;
    };
    const Case cases[] = {
        { "Save current state", false, "Couldn't write to the current save file!" },
        { "Save current state as... over an existing file", true, "Couldn't write to the specified file!" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Made anew for each case and destroyed at the end of the round, which is why the window
        // is closed explicitly before that.
        const TinyDisk disk;
        // Skipping leaves the test function at once, so without a mounted disk neither case runs.
        if (! disk.isMounted())
            GTEST_SKIP() << disk.whyNot();

        const auto file = disk.getFolder().getChildFile ("good.state");
        const auto good = stateWithMic2Position (1.0f);
        // The good file must be written before the disk is filled; afterwards there would be no
        // room for it.
        ASSERT_TRUE (file.replaceWithData (good.getData(), good.getSize()));
        ASSERT_TRUE (disk.fill());

        auto& w = open();
        // The two cases reach the same file by different routes: a plain save needs it to be
        // current already, while "save as" gets it from the chooser.
        if (! c.saveAs)
        {
            dialogs->answers.push_back (file);
            w.loadState(); // makes it the current file
            ASSERT_TRUE (dialogs->warnings.empty());
        }
        // Moves the state away from the 1 in the file, so an overwritten file could not pass for
        // the old one.
        setParameter (processor(), ParameterIndex::mic2_position, 3.0f);

        if (c.saveAs)
        {
            dialogs->answers.push_back (file);
            w.saveStateAs();
        }
        else
        {
            w.saveState();
        }

        expectWarning (*dialogs, "Error whilst saving", c.message);
        EXPECT_EQ (contentOf (file), good);
        EXPECT_EQ (disk.getFolder().getNumberOfChildFiles (juce::File::findFiles, "*"), 2) << "no temporary file left";
        window.reset();
    }
}

// What stands at the chosen path and is not a plain file is left as it is: a FIFO is
// not replaced by a file (the save fails), a link stays a link to the saved file, and a
// link to a file not made yet makes that file.
TEST_F (StandaloneWindowTest, SaveLeavesFifosAndLinksInPlace)
{
    const auto fifo = folder.getChildFile ("pipe.state");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto target = writeStateFile ("target.state", 1.0f);
    const auto link = folder.getChildFile ("link.state");
    // The link text is relative, so it is resolved from the folder that holds the link and not
    // from the working directory.
    ASSERT_EQ (::symlink ("target.state", link.getFullPathName().toRawUTF8()), 0);

    auto& w = open();
    setParameter (processor(), ParameterIndex::mic2_position, 3.0f);

    dialogs->answers.push_back (fifo);
    w.saveStateAs();
    expectWarning (*dialogs, "Error whilst saving", "Couldn't write to the specified file!");
    struct stat info;
    // Asks the system for the type again after the save: a save that swapped a new file into place
    // would have turned the FIFO into a regular file.
    ASSERT_EQ (::stat (fifo.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_TRUE (S_ISFIFO (info.st_mode));

    dialogs->warnings.clear();
    dialogs->answers.push_back (link);
    w.saveStateAs();
    EXPECT_TRUE (dialogs->warnings.empty());
    EXPECT_TRUE (link.isSymbolicLink());
    // Read through the target's own path, which together with the check above shows that the save
    // went through the link and did not replace it.
    EXPECT_EQ (contentOf (target), stateWithMic2Position (3.0f));

    const auto dangling = folder.getChildFile ("dangling.state");
    ASSERT_EQ (::symlink ("made-by-save.state", dangling.getFullPathName().toRawUTF8()), 0);
    dialogs->answers.push_back (dangling);
    w.saveStateAs();
    EXPECT_TRUE (dialogs->warnings.empty());
    EXPECT_TRUE (dangling.isSymbolicLink());
    EXPECT_EQ (contentOf (folder.getChildFile ("made-by-save.state")), stateWithMic2Position (3.0f));
}

TEST_F (StandaloneWindowTest, ResetGivesDefaultsWithANewEditorAndKeepsTheCurrentFile)
{
    const auto current = writeStateFile ("current.state", 3.0f);
    // The command line wins at start, so this value is never heard; it is here to show that a
    // reset also removes the stored state.
    storeFilterState (2.0f);
    auto& w = open (current.getFullPathName());
    ASSERT_EQ (mic2Position(), 3.0f);

    w.menuItemSelected (StandaloneFilterWindow::resetStateItem, 0);

    ASSERT_NE (w.getProcessor(), nullptr);
    EXPECT_EQ (mic2Position(), 0.0f);
    // Compares the whole state with that of a new processor, so a parameter other than the
    // position that kept its value would be caught.
    EXPECT_EQ (stateOf (processor()), stateOf (*std::make_unique<Speaker_KorvanesAudioProcessor>()));
    ASSERT_NE (w.getContentComponent(), nullptr);
    EXPECT_EQ (w.getContentComponent(), processor().getActiveEditor());
    // The key must be gone, not merely changed, or a window opened later could bring the old state
    // back.
    EXPECT_FALSE (settings->containsKey ("filterState"));
    EXPECT_EQ (w.getCurrentStateFile(), current.getFullPathName());

    // The next save writes the defaults into the kept file.
    w.saveState();
    EXPECT_EQ (contentOf (current), stateOf (processor()));
}

TEST_F (StandaloneWindowTest, StartUpRestoresTheStateFromCommandLineOrSettings)
{
    const auto stateFile = writeStateFile ("start.state", 3.0f);

    // One start-up with both sources given. The expected position tells which was used: 3 is the
    // file, 2 the settings, 0 neither.
    struct Case
    {
        const char* what;
        juce::String commandLine;
        juce::String filterState;
        float expectedMic2Position;
        juce::String expectedCurrentFile;
    };

    const auto stored = stateWithMic2Position (2.0f).toBase64Encoding();
    const auto quoted = stateFile.getFullPathName().quoted();
    // A command line that names no existing plain file also keeps the stored state out: those rows
    // expect 0 and not 2, with no current file and no warning.
    const Case cases[] = {
        { "existing file wins over the settings", stateFile.getFullPathName(), stored, 3.0f, stateFile.getFullPathName() },
        { "missing file loads nothing", folder.getChildFile ("none.state").getFullPathName(), stored, 0.0f, {} },
        { "quotes are part of the path", quoted, stored, 0.0f, {} },
        { "a folder is no state file", folder.getFullPathName(), stored, 0.0f, {} },
        { "no command line restores the settings", {}, stored, 2.0f, {} },
        { "undecodable settings keep the defaults", {}, "12.not base 64", 0.0f, {} },
        { "empty settings keep the defaults", {}, {}, 0.0f, {} },
    };

    for (const auto& c : cases)
    {
        // Set in every round, because closing the previous window has stored its own state under
        // this key.
        settings->setValue ("filterState", c.filterState);
        auto& w = open (c.commandLine);

        EXPECT_EQ (mic2Position(), c.expectedMic2Position) << c.what;
        EXPECT_EQ (w.getCurrentStateFile(), c.expectedCurrentFile) << c.what;
        EXPECT_TRUE (dialogs->warnings.empty()) << c.what;
        window.reset();
    }
}

// The device runs before the state is restored, so its first blocks may already have
// loaded the default responses: a start-up restore asks for both responses again, even
// when the blob itself says not to.
TEST_F (StandaloneWindowTest, StartUpRestoreRequestsBothResponses)
{
    // The two zeros ask for no loading. The checks below expect 1 for both, so the restore has to
    // raise the requests after applying the blob.
    const auto blob = partialState ({ { "mic2_position", "3" }, { "mic1_load_new_IR", "0" }, { "mic2_load_new_IR", "0" } });

    const auto stateFile = folder.getChildFile ("no-load.state");
    ASSERT_TRUE (stateFile.replaceWithData (blob.getData(), blob.getSize()));

    // Covers both ways in: an empty command line restores from the settings, the other from the
    // file. Both hold the same blob.
    for (const auto& commandLine : { juce::String(), stateFile.getFullPathName() })
    {
        settings->setValue ("filterState", blob.toBase64Encoding());
        open (commandLine);
        EXPECT_EQ (mic2Position(), 3.0f) << commandLine;
        EXPECT_EQ (parameter (processor(), ParameterIndex::mic1_load_new_IR), 1.0f) << commandLine;
        EXPECT_EQ (parameter (processor(), ParameterIndex::mic2_load_new_IR), 1.0f) << commandLine;
        window.reset();
    }
}

// Unlike a missing path, which is passed over quietly at start, a file that exists but cannot be
// read gives a warning and becomes current. The stored 2 is not used in its place.
TEST_F (StandaloneWindowTest, StartUpFileThatCannotBeReadSaysSoAndBecomesCurrent)
{
    storeFilterState (2.0f);
    const auto unreadable = tooLargeStateFile (folder);
    auto& w = open (unreadable.getFullPathName());

    expectWarning (*dialogs, "Error whilst loading", "Couldn't read from the specified file!");
    EXPECT_EQ (mic2Position(), 0.0f);
    EXPECT_EQ (w.getCurrentStateFile(), unreadable.getFullPathName());
}

TEST_F (StandaloneWindowTest, ClosingWritesPositionDeviceSetUpAndState)
{
    open();
    setParameter (processor(), ParameterIndex::mic2_position, 3.0f);
    // Taken while the window is open, since the processor cannot be asked once the window has
    // gone.
    const auto expectedState = stateOf (processor());
    const auto x = window->getX();
    const auto y = window->getY();

    window.reset();

    // The fallback of -1 makes a key that was not written fail the check, unless the window really
    // stood there.
    EXPECT_EQ (settings->getIntValue ("windowX", -1), x);
    EXPECT_EQ (settings->getIntValue ("windowY", -1), y);
    EXPECT_TRUE (settings->containsKey ("audioSetup"));
    juce::MemoryBlock state;
    ASSERT_TRUE (state.fromBase64Encoding (settings->getValue ("filterState")));
    EXPECT_EQ (state, expectedState);

    // The next window starts where this one ended, with the same state.
    auto& next = open();
    EXPECT_EQ (next.getX(), x);
    EXPECT_EQ (next.getY(), y);
    EXPECT_EQ (mic2Position(), 3.0f);
}

// A saved position is applied where the whole window stays on the display; one that is
// partly or far off it (the displays changed, a hand-edited file) is moved onto it by as
// little as that takes; -100 in either coordinate centres the window.
TEST_F (StandaloneWindowTest, SavedPositionIsKeptOnTheDisplay)
{
    const auto area = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    // Opened only to learn the size of the window, from which the expected positions are worked
    // out.
    auto& measured = open();
    const auto width = measured.getWidth(), height = measured.getHeight();
    window.reset();
    ASSERT_LE (width, area.getWidth());
    ASSERT_LE (height, area.getHeight());
    // The largest coordinates at which the whole window still fits. On an area from 0 to 1920, a
    // window 1000 wide gives 920.
    const auto right = area.getRight() - width, bottom = area.getBottom() - height;

    struct Case
    {
        // Kept as text, since several of the values do not fit an int and have to reach the
        // settings exactly as a hand-edited file would hold them.
        const char *x, *y;
        int expectedX, expectedY; // -1: centred
    };
    // Only an exact -100 centres; -200 is a position and is moved to the left edge. 4294967196 is
    // 2^32 - 100, which would become -100 if cut to 32 bits, so expecting the bottom edge shows
    // that the value is limited before it is narrowed.
    const Case cases[] = {
        { "123", "77", 123, 77 },
        { "-100", "77", -1, -1 },
        { "123", "-100", -1, -1 },
        { "-200", "40", area.getX(), 40 },
        { "-5000", "40", area.getX(), 40 },
        { "99999999999", "40", right, 40 },
        { "40", "99999999999", 40, bottom },
        { "-99999999999999999999", "-99999999999", area.getX(), area.getY() },
        { "2147483648", "4294967196", right, bottom }, // beyond int; the second wraps to -100
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.x) + ", " + c.y);
        settings->setValue ("windowX", c.x);
        settings->setValue ("windowY", c.y);
        auto& w = open();

        if (c.expectedX < 0)
        {
            // One pixel of tolerance, as halving an odd width or height rounds.
            EXPECT_NEAR (w.getBounds().getCentreX(), area.getCentreX(), 1);
            EXPECT_NEAR (w.getBounds().getCentreY(), area.getCentreY(), 1);
        }
        else
        {
            EXPECT_EQ (w.getPosition(), juce::Point<int> (c.expectedX, c.expectedY));
        }
        EXPECT_TRUE (area.contains (w.getBounds()));
        window.reset();
    }
}

// The stored names differ from the usual windowX, windowY and filterState in case alone. This
// rests on the options from settingsOptions(), which the fixture uses to build its settings.
TEST_F (StandaloneWindowTest, KeyNamesAreReadWhateverTheirCase)
{
    settings->setValue ("WINDOWX", 210);
    settings->setValue ("windowy", 90);
    settings->setValue ("FilterState", stateWithMic2Position (1.0f).toBase64Encoding());
    auto& w = open();

    EXPECT_EQ (w.getPosition(), juce::Point<int> (210, 90));
    EXPECT_EQ (mic2Position(), 1.0f);
}

TEST_F (StandaloneWindowTest, WithoutSettingsTheWindowIsCentredWithNativeTitleBar)
{
    // These values are stored but the window is given no settings object, so none of them may
    // show: the window is centred and the position stays 0.
    settings->setValue ("windowX", 123);
    settings->setValue ("windowY", 77);
    storeFilterState (2.0f);
    auto& w = open ({}, false);

    EXPECT_TRUE (w.isUsingNativeTitleBar());
    EXPECT_EQ (mic2Position(), 0.0f);
    const auto area = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    EXPECT_NEAR (w.getBounds().getCentreX(), area.getCentreX(), 1);

    const auto target = folder.getChildFile ("no-settings.state");
    dialogs->answers.push_back (target);
    // Saving must work without settings too, where there is no last file to start the chooser
    // from.
    w.saveState();
    EXPECT_EQ (dialogs->requests.at (0).startingFile, juce::File());
    EXPECT_EQ (contentOf (target), stateOf (processor()));

    window.reset();
    EXPECT_EQ (settings->getIntValue ("windowX"), 123); // nothing written back
}

TEST_F (StandaloneWindowTest, NativeTitleBarFollowsTheSettings)
{
    // Without settings the title bar is native, so false is the value that shows the setting is
    // read.
    settings->setValue ("nativeTitleBar", false);
    EXPECT_FALSE (open().isUsingNativeTitleBar());
}
