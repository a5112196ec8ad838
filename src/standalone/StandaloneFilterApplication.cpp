#include "standalone/StandaloneFilterApplication.h"

#include <iostream>

#if JUCE_LINUX || JUCE_BSD
 #include <dlfcn.h>
#endif

#include "standalone/QuitSignals.h"
#include "standalone/SettingsFileCheck.h"
#include "standalone/SettingsFileWriter.h"
#include "standalone/StandaloneFilterWindow.h"

namespace
{
// The maker, whose name the settings folder takes.
const char* const companyName = KORVANES_COMPANY_NAME;

// JUCE on X11 carries on without a display and fails later, when the first window is
// made; finding out here lets the program say so and stop cleanly instead.
bool canReachDisplay()
{
   #if JUCE_LINUX || JUCE_BSD
    auto* x11 = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);

    if (x11 == nullptr)
        return false;

    using OpenDisplay = void* (*) (const char*);
    using CloseDisplay = int (*) (void*);
    auto openDisplay = reinterpret_cast<OpenDisplay> (dlsym (x11, "XOpenDisplay"));
    auto closeDisplay = reinterpret_cast<CloseDisplay> (dlsym (x11, "XCloseDisplay"));
    bool reachable = false;

    if (openDisplay != nullptr && closeDisplay != nullptr)
    {
        // JUCE opens the same display: DISPLAY, else ":0.0".
        const auto* name = std::getenv ("DISPLAY");

        if (auto* display = openDisplay (name != nullptr && *name != 0 ? name : ":0.0"))
        {
            closeDisplay (display);
            reachable = true;
        }
    }

    dlclose (x11);
    return reachable;
   #else
    return true;
   #endif
}

// Says once, on the error stream and in a box that does not hold up the start, why the
// settings of the last run are not used this time.
void reportUnusableSettings (const juce::File& settingsFile, const SettingsFileCheck::Result& check)
{
    const auto message = check.outcome == SettingsFileCheck::Outcome::setAside
                             ? TRANS ("The settings file could not be read. It was kept as \"FILE\", and the "
                                      "application starts with its default settings.")
                                   .replace ("FILE", check.keptAs.getFullPathName())
                             : TRANS ("The settings file \"FILE\" could not be read, nor moved aside. The "
                                      "application starts with its default settings and saves none this time.")
                                   .replace ("FILE", settingsFile.getFullPathName());

    std::cerr << KORVANES_PRODUCT_NAME << ": " << message << std::endl;
    juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, TRANS ("Settings not loaded"),
                                            message, TRANS ("OK"), nullptr);
}
} // namespace

StandaloneFilterApplication::StandaloneFilterApplication() = default;

StandaloneFilterApplication::~StandaloneFilterApplication()
{
    quitSignals.reset();
    // The window writes into the settings as it goes, so it goes first.
    window.reset();
    settingsWriter.reset();
    userSettings.reset();
    commonSettings.reset();
}

const juce::String StandaloneFilterApplication::getApplicationName()
{
    return KORVANES_PRODUCT_NAME;
}

const juce::String StandaloneFilterApplication::getApplicationVersion()
{
    return KORVANES_VERSION_STRING;
}

bool StandaloneFilterApplication::moreThanOneInstanceAllowed()
{
    return true;
}

juce::PropertiesFile::Options StandaloneFilterApplication::settingsOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = KORVANES_PRODUCT_NAME;
    options.filenameSuffix = "xml";
    // JUCE puts the folder in the home folder on Linux; the dot hides it there.
    options.folderName = juce::String (".") + companyName;
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = true;
    // JUCE's writer would put a cut-short file in place of a good one on a nearly full
    // disk; SettingsFileWriter writes the file at the same moments instead.
    options.doNotSave = true;
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr;
    return options;
}

std::unique_ptr<juce::PropertiesFile> StandaloneFilterApplication::openCommonSettings (
    const juce::File& file, const juce::PropertiesFile::Options& options)
{
    if (! SettingsFileCheck::isUsable (file))
        return nullptr;
    return std::make_unique<juce::PropertiesFile> (file, options);
}

void StandaloneFilterApplication::initialise (const juce::String& commandLineParameters)
{
    if (! canReachDisplay())
    {
        std::cerr << KORVANES_PRODUCT_NAME << ": no display to open a window on"
                  << " (set DISPLAY to a running X server)" << std::endl;
        setApplicationReturnValue (1);
        quit();
        return;
    }

    quitSignals = std::make_unique<QuitSignals> ([this] { systemRequestedQuit(); });

    const auto options = settingsOptions();

    // Before JUCE parses the file: one that it cannot read safely is put aside, and when
    // that fails the settings are not opened at all (nothing restored, nothing saved).
    const auto settingsFile = options.getDefaultFile();
    const auto check = SettingsFileCheck::checkAndSetAside (settingsFile);

    const auto title = getApplicationName() + " v" + getApplicationVersion();
    juce::PropertiesFile* settings = nullptr;

    if (check.outcome != SettingsFileCheck::Outcome::cannotSetAside)
    {
        // As JUCE's ApplicationProperties opens them, but the file of all users only once
        // it has passed the same check as the user's.
        auto commonOptions = options;
        commonOptions.commonToAllUsers = true;
        commonSettings = openCommonSettings (commonOptions.getDefaultFile(), commonOptions);
        userSettings = std::make_unique<juce::PropertiesFile> (settingsFile, options);
        userSettings->setFallbackPropertySet (commonSettings.get());
        settings = userSettings.get();
        settingsWriter = std::make_unique<SettingsFileWriter> (*settings, options.millisecondsBeforeSaving);
    }

    window = std::make_unique<StandaloneFilterWindow> (title, juce::Colour (0xff202020), settings, commandLineParameters);

    window->toFront (true);
    window->setVisible (true);

    if (check.outcome != SettingsFileCheck::Outcome::usable)
        reportUnusableSettings (settingsFile, check);

    juce::Process::setPriority (juce::Process::HighPriority);
}

void StandaloneFilterApplication::shutdown()
{
    if (window != nullptr)
    {
        window->setVisible (false);
        window.reset();
    }

    // A settings file that cannot be written is not worth a message at quit.
    if (settingsWriter != nullptr)
    {
        settingsWriter->saveIfNeeded();
        settingsWriter.reset();
    }

    userSettings.reset();
    commonSettings.reset();
}

void StandaloneFilterApplication::systemRequestedQuit()
{
    quit();
}

void StandaloneFilterApplication::unhandledException (const std::exception*, const juce::String&, int)
{
    juce::AlertWindow::showMessageBox (juce::MessageBoxIconType::WarningIcon,
                                       "Unhandled Exception",
                                       "Something bad happened to the application.",
                                       TRANS ("OK"),
                                       nullptr);
    quit();
}
