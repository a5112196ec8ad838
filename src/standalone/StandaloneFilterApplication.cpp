#include "standalone/StandaloneFilterApplication.h"

#include <iostream>

#if JUCE_LINUX || JUCE_BSD
 #include <dlfcn.h>
#endif

#include "standalone/StandaloneFilterWindow.h"

namespace
{
const char* const applicationName = "Duzuvez_AvuzezavUva";
const char* const applicationVersion = "0.0.0";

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
} // namespace

StandaloneFilterApplication::StandaloneFilterApplication() = default;

StandaloneFilterApplication::~StandaloneFilterApplication()
{
    // The window writes into the settings as it goes, so it goes first.
    window.reset();
    appProperties.reset();
}

const juce::String StandaloneFilterApplication::getApplicationName()
{
    return applicationName;
}

const juce::String StandaloneFilterApplication::getApplicationVersion()
{
    return applicationVersion;
}

bool StandaloneFilterApplication::moreThanOneInstanceAllowed()
{
    return true;
}

juce::PropertiesFile::Options StandaloneFilterApplication::settingsOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = applicationName;
    options.filenameSuffix = "xml";
    options.folderName = ".tarnwell-audio-plugins";
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = true;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr;
    return options;
}

void StandaloneFilterApplication::initialise (const juce::String& commandLineParameters)
{
    if (! canReachDisplay())
    {
        std::cerr << applicationName << ": no display to open a window on"
                  << " (set DISPLAY to a running X server)" << std::endl;
        setApplicationReturnValue (1);
        quit();
        return;
    }

    auto options = settingsOptions();
    options.applicationName = getApplicationName();

    appProperties = std::make_unique<juce::ApplicationProperties>();
    appProperties->setStorageParameters (options);

    const auto title = juce::String (applicationName) + " v" + getApplicationVersion();

    window = std::make_unique<StandaloneFilterWindow> (title,
                                                       juce::Colour (0xff202020),
                                                       appProperties->getUserSettings(),
                                                       commandLineParameters);

    window->toFront (true);
    window->setVisible (true);

    juce::Process::setPriority (juce::Process::HighPriority);
}

void StandaloneFilterApplication::shutdown()
{
    if (window != nullptr)
    {
        window->setVisible (false);
        window.reset();
    }

    if (appProperties != nullptr)
    {
        // A settings file that cannot be written is not worth a message at quit.
        appProperties->saveIfNeeded();
        appProperties->closeFiles();
        appProperties.reset();
    }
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
