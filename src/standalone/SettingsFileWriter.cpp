#include "standalone/SettingsFileWriter.h"

#include "processor/XmlSafetyCheck.h"
#include "standalone/ReplaceFileContent.h"

SettingsFileWriter::SettingsFileWriter (juce::PropertiesFile& settingsToWrite, int delay)
    : settings (settingsToWrite), millisecondsBeforeSaving (delay)
{
    settings.addChangeListener (this);
}

SettingsFileWriter::~SettingsFileWriter()
{
    settings.removeChangeListener (this);
}

juce::MemoryBlock SettingsFileWriter::documentFor (juce::PropertiesFile& values)
{
    const juce::ScopedLock lock (values.getLock());
    const auto& all = values.getAllProperties();

    // JUCE's layout: one VALUE per key, a value that is an XML document as the element's
    // child, any other in the attribute "val".
    juce::XmlElement document ("PROPERTIES");
    for (int i = 0; i < all.size(); ++i)
    {
        auto* e = document.createNewChildElement ("VALUE");
        const auto& value = all.getAllValues()[i];
        e->setAttribute ("name", all.getAllKeys()[i]);

        // The values come from our own code or from a file that passed the same check;
        // checked again all the same, as the parser hangs on some texts.
        auto child = XmlSafetyCheck::isSafeToParse (value.toStdString()) ? juce::parseXML (value) : nullptr;

        if (child != nullptr)
            e->addChildElement (child.release());
        else
            e->setAttribute ("val", value);
    }

    juce::MemoryOutputStream text;
    document.writeTo (text, {});
    return text.getMemoryBlock();
}

bool SettingsFileWriter::saveIfNeeded()
{
    stopTimer();

    if (! settings.needsToBeSaved())
        return true;

    const auto& file = settings.getFile();
    if (file == juce::File() || ! file.getParentDirectory().createDirectory())
        return false;

    if (! replaceFileContent (file, documentFor (settings)))
        return false;

    settings.setNeedsToBeSaved (false);
    return true;
}

void SettingsFileWriter::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // Each change starts the wait again, as JUCE's writer does.
    if (settings.needsToBeSaved())
        startTimer (millisecondsBeforeSaving);
}

void SettingsFileWriter::timerCallback()
{
    // A failed write is not worth a message: the next change or the quit tries again.
    saveIfNeeded();
}
