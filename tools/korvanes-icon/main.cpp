// Draws the application's icon in the editor's own colours, as a hicolor icon tree:
//   korvanes-icon <folder> <name> <size>...
// writes <folder>/scalable/apps/<name>.svg and <folder>/<size>x<size>/apps/<name>.png.
//
// The icon is a speaker seen from the front, with the two microphones' marks on it. Its
// colours are read from a freshly built editor (its background, the Mic button, the
// position slider's thumb, the labels' text), so the icon follows the editor's look.

#include <iostream>

#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>

#include "editor/Speaker_KorvanesAudioProcessorEditor.h"
#include "processor/Speaker_KorvanesAudioProcessor.h"

namespace
{
struct Palette
{
    juce::Colour background, cone, rim, mark;
};

Palette editorPalette()
{
    Speaker_KorvanesAudioProcessor processor;
    Speaker_KorvanesAudioProcessorEditor editor (processor);
    editor.stopTimer();

    const auto colourOf = [&editor] (const char* member, int colourId)
    {
        auto* child = editor.findChildByMemberName (member);
        jassert (child != nullptr);
        return child != nullptr ? child->findColour (colourId) : juce::Colours::grey;
    };

    // The background is painted, not a colour of a component: a corner pixel of the
    // editor's own drawing, where no control lies.
    const auto corner = editor.createComponentSnapshot ({ 0, 0, 1, 1 }, false, 1.0f);

    return { corner.getPixelAt (0, 0),
             colourOf ("mic1Button", juce::TextButton::buttonOnColourId),
             colourOf ("positionSlider1", juce::Slider::thumbColourId),
             colourOf ("positionLabel1", juce::Label::textColourId) };
}

juce::String hex (juce::Colour colour)
{
    return "#" + colour.toDisplayString (false).toLowerCase();
}

// The icon on a 256-unit canvas: a rounded tile of the editor's background, the speaker's
// rim in the slider thumb's colour, the cone shading from the Mic button's colour to a
// darker one, the dust cap, and two microphone marks (at the centre and near the edge).
juce::String iconSvg (const Palette& p)
{
    juce::String svg;
    svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" height=\"256\" viewBox=\"0 0 256 256\">\n"
        << "  <defs>\n"
        << "    <radialGradient id=\"cone\" cx=\"128\" cy=\"128\" r=\"96\" gradientUnits=\"userSpaceOnUse\">\n"
        << "      <stop offset=\"0\" stop-color=\"" << hex (p.cone) << "\"/>\n"
        << "      <stop offset=\"1\" stop-color=\"" << hex (p.cone.darker (1.2f)) << "\"/>\n"
        << "    </radialGradient>\n"
        << "  </defs>\n"
        << "  <rect x=\"8\" y=\"8\" width=\"240\" height=\"240\" rx=\"44\" fill=\"" << hex (p.background) << "\"/>\n"
        << "  <circle cx=\"128\" cy=\"128\" r=\"104\" fill=\"" << hex (p.rim) << "\"/>\n"
        << "  <circle cx=\"128\" cy=\"128\" r=\"92\" fill=\"url(#cone)\"/>\n"
        << "  <circle cx=\"128\" cy=\"128\" r=\"34\" fill=\"" << hex (p.rim) << "\" stroke=\""
        << hex (p.background) << "\" stroke-width=\"6\"/>\n"
        << "  <circle cx=\"128\" cy=\"128\" r=\"12\" fill=\"" << hex (p.mark) << "\" stroke=\"" << hex (p.background)
        << "\" stroke-width=\"5\"/>\n"
        << "  <circle cx=\"184\" cy=\"72\" r=\"12\" fill=\"" << hex (p.mark) << "\" stroke=\"" << hex (p.background)
        << "\" stroke-width=\"5\"/>\n"
        << "</svg>\n";
    return svg;
}

bool writePng (const juce::Drawable& icon, int size, const juce::File& file)
{
    juce::Image image (juce::Image::ARGB, size, size, true);
    {
        juce::Graphics g (image);
        icon.drawWithin (g, { 0.0f, 0.0f, (float) size, (float) size }, juce::RectanglePlacement::centred, 1.0f);
    }
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::FileOutputStream stream (file);
    juce::PNGImageFormat png;
    return stream.openedOk() && png.writeImageToStream (image, stream);
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 4)
    {
        std::cerr << "usage: korvanes-icon <folder> <name> <size>..." << std::endl;
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juce;

    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (argv[1]));
    const juce::String name (argv[2]);

    const auto svg = iconSvg (editorPalette());
    const auto svgFile = folder.getChildFile ("scalable/apps/" + name + ".svg");
    svgFile.getParentDirectory().createDirectory();
    if (! svgFile.replaceWithText (svg))
    {
        std::cerr << "could not write " << svgFile.getFullPathName() << std::endl;
        return 1;
    }

    const auto xml = juce::parseXML (svg);
    const auto icon = xml != nullptr ? juce::Drawable::createFromSVG (*xml) : nullptr;
    if (icon == nullptr)
    {
        std::cerr << "the icon's SVG could not be read back" << std::endl;
        return 1;
    }

    for (int i = 3; i < argc; ++i)
    {
        const int size = juce::String (argv[i]).getIntValue();
        const auto file = folder.getChildFile (juce::String (size) + "x" + juce::String (size) + "/apps/" + name + ".png");
        if (size <= 0 || ! writePng (*icon, size, file))
        {
            std::cerr << "could not write the " << argv[i] << " pixel icon" << std::endl;
            return 1;
        }
    }
    return 0;
}
