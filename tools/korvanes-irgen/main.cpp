// korvanes-irgen: synthesises the demo cabinet library.
//
//   korvanes-irgen <outdir>          writes <outdir>/{44100,48000,96000}/Korvane JJ *.wav
//   korvanes-irgen --plot <file.png> draws the 18 magnitude responses at 48 kHz
//
// Prints one summary line on success; one error line and a non-zero exit code otherwise.

#include <iostream>

#include <juce_graphics/juce_graphics.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "CabinetModel.h"

namespace
{
// Only position 4, or one out of range, looks at centre45, which gives the two centre variants
// separate colours. Distance plays no part, so a position keeps its colour in all three panels and
// one legend entry can stand for it.
juce::Colour colourFor (const CabinetModel::MicSetting& s)
{
    switch (s.position)
    {
        case 0:  return juce::Colour (0xff8e44ad); // Fred
        case 1:  return juce::Colour (0xffd62728); // edge
        case 2:  return juce::Colour (0xffff8c00); // BBAE
        case 3:  return juce::Colour (0xff2ca02c); // between
        default: return s.centre45 ? juce::Colour (0xff17becf) : juce::Colour (0xff1f3fbf);
    }
}

// The clamp keeps the index inside words: a position of 7 would read as CENTRE, matching the
// default case of colourFor. The two functions must split the settings the same way, or the legend
// would mislabel a curve.
juce::String legendFor (const CabinetModel::MicSetting& s)
{
    static const char* const words[] = { "FRED45 (off axis, tilted)", "EDGE", "BBAE", "BETWEEN", "CENTRE" };
    const int position = juce::jlimit (0, 4, s.position);
    return position == 4 && s.centre45 ? juce::String ("CENTRE45 (tilted)") : juce::String (words[position]);
}

// Works in two passes, because all three panels share one dB scale that is known only once every
// curve has been computed. Only writing the file can make it return false, with the reason in
// error.
bool drawPlot (const juce::File& target, juce::String& error)
{
    constexpr double rate = 48000.0;
    constexpr int width = 1500, panelHeight = 440, top = 70, legendHeight = 60;
    constexpr int left = 80, right = 30, gap = 40;
    constexpr int points = 480;
    constexpr double fLow = 20.0, fHigh = 20000.0;

    const auto settings = CabinetModel::allSettings();
    std::vector<std::vector<double>> curves;
    double highest = -1000.0;

    for (const auto& s : settings)
    {
        const auto h = CabinetModel::renderResponse (s, rate);
        std::vector<double> curve;

        // Shapes compare best at a common level: each curve is shown relative to its own
        // average over 200 Hz to 1 kHz (the files themselves are peak-normalised).
        double reference = 0.0;

        // The 16 points are evenly spaced in log frequency, from 200 * 5^0 = 200 Hz to 200 * 5^1 =
        // 1000 Hz. Dividing each by 16 makes the sum a plain mean of the dB values.
        for (int i = 0; i < 16; ++i)
            reference += CabinetModel::magnitudeDb (h, rate, 200.0 * std::pow (5.0, i / 15.0)) / 16.0;

        for (int i = 0; i < points; ++i)
        {
            // Step 0 gives 20 Hz and step 479 gives 20 kHz. The drawing loop below repeats this
            // formula to find each point's x, so the two must change together.
            const double f = fLow * std::pow (fHigh / fLow, i / (points - 1.0));
            curve.push_back (CabinetModel::magnitudeDb (h, rate, f) - reference);
            highest = std::max (highest, curve.back());
        }

        curves.push_back (std::move (curve));
    }

    // Rounds the highest level up to a multiple of 10: a peak of 7.3 dB gives a scale from 10 down
    // to -40 dB.
    const double dbTop = std::ceil (highest / 10.0) * 10.0;
    const double dbBottom = dbTop - 50.0;
    const int height = top + 3 * panelHeight + 2 * gap + legendHeight + 50;

    juce::Image image (juce::Image::RGB, width, height, true);
    juce::Graphics g (image);
    g.fillAll (juce::Colours::white);

    g.setColour (juce::Colours::black);
    g.setFont (juce::Font (24.0f, juce::Font::bold));
    g.drawText ("Korvanes demo cabinet library: magnitude of the 18 responses at 48 kHz",
                0, 15, width, 32, juce::Justification::centred);

    const char* const panelTitles[] = { "Against the cloth (distance 0)", "Half an inch (distance 1)",
                                        "One inch (distance 2)" };
    const int plotWidth = width - left - right;

    for (int panel = 0; panel < 3; ++panel)
    {
        // Panels start at y = 70, 550 and 1030. The first 24 pixels of each hold its title, which
        // leaves 416 for the plot area.
        const int y0 = top + panel * (panelHeight + gap);
        const juce::Rectangle<float> area ((float) left, (float) y0 + 24.0f, (float) plotWidth, (float) panelHeight - 24.0f);

        // Log frequency axis: 200 Hz is one of the three decades above 20 Hz, so it lands a third
        // of the way across.
        auto xFor = [&] (double f)
        { return area.getX() + area.getWidth() * (float) (std::log (f / fLow) / std::log (fHigh / fLow)); };
        auto yFor = [&] (double db)
        {
            // Without the clamp a deep notch would be drawn below the frame, over the axis labels
            // and the next panel.
            const double clamped = juce::jlimit (dbBottom, dbTop, db);
            return area.getY() + area.getHeight() * (float) ((dbTop - clamped) / (dbTop - dbBottom));
        };

        g.setColour (juce::Colours::black);
        g.setFont (juce::Font (18.0f, juce::Font::bold));
        g.drawText (panelTitles[panel], left, y0, plotWidth, 22, juce::Justification::centredLeft);

        g.setFont (juce::Font (14.0f));

        for (double f : { 20.0, 50.0, 100.0, 200.0, 500.0, 1000.0, 2000.0, 5000.0, 10000.0, 20000.0 })
        {
            const float x = xFor (f);
            g.setColour (juce::Colour (0xffdddddd));
            g.drawVerticalLine ((int) x, area.getY(), area.getBottom());
            g.setColour (juce::Colours::black);
            const auto label = f >= 1000.0 ? juce::String (f / 1000.0) + "k" : juce::String ((int) f);
            g.drawText (label, (int) x - 30, (int) area.getBottom() + 2, 60, 18, juce::Justification::centred);
        }

        // The extra 0.1 keeps the line at dbTop in the loop even if the sum is slightly off; a 50
        // dB span gives six lines.
        for (double db = dbBottom; db <= dbTop + 0.1; db += 10.0)
        {
            const float y = yFor (db);
            g.setColour (juce::Colour (0xffdddddd));
            g.drawHorizontalLine ((int) y, area.getX(), area.getRight());
            g.setColour (juce::Colours::black);
            g.drawText (juce::String ((int) db) + " dB", 0, (int) y - 9, left - 6, 18, juce::Justification::centredRight);
        }

        g.setColour (juce::Colours::black);
        g.drawRect (area, 1.0f);

        for (size_t i = 0; i < settings.size(); ++i)
        {
            // The panel number doubles as the distance, so a setting with a distance outside 0 to
            // 2 would appear in no panel, though it still counts towards the scale.
            if (settings[i].distance != panel)
                continue;

            juce::Path path;

            for (int p = 0; p < points; ++p)
            {
                const double f = fLow * std::pow (fHigh / fLow, p / (points - 1.0));
                // curves was filled in the order of settings, so one index serves both.
                const juce::Point<float> point (xFor (f), yFor (curves[i][(size_t) p]));

                if (p == 0)
                    path.startNewSubPath (point);
                else
                    path.lineTo (point);
            }

            g.setColour (colourFor (settings[i]));
            g.strokePath (path, juce::PathStrokeType (2.2f));
        }
    }

    // Legend: one entry per position, in the order of the position switch.
    const int legendY = top + 3 * panelHeight + 2 * gap + 20;
    g.setFont (juce::Font (16.0f));
    int x = left;
    g.setColour (juce::Colours::black);
    g.drawText ("Frequency in Hz; level in dB relative to each response's 200 Hz to 1 kHz average", left, legendY + 34, plotWidth, 20, juce::Justification::centred);

    for (const auto& s : settings)
    {
        // The settings at distance 0 stand for their positions, which gives each position one
        // entry instead of three.
        if (s.distance != 0)
            continue;

        g.setColour (colourFor (s));
        g.fillRect (x, legendY + 8, 30, 5);
        g.setColour (juce::Colours::black);
        g.drawText (legendFor (s), x + 36, legendY, 200, 20, juce::Justification::centredLeft);
        // Moves on by the swatch and its gap (36), the measured width of the text and 30 pixels of
        // space. The font here must match the one set for the legend, or entries would overlap or
        // drift apart.
        x += 36 + (int) juce::Font (16.0f).getStringWidthFloat (legendFor (s)) + 30;
    }

    // FileOutputStream opens an existing file for appending, so without this the new image would
    // follow the old bytes.
    target.deleteFile();
    juce::FileOutputStream out (target);
    juce::PNGImageFormat png;

    // The order matters: nothing is written to a stream that failed to open, and the flush comes
    // before the status is read so that an error in the last buffered bytes is still seen.
    if (out.failedToOpen() || ! png.writeImageToStream (image, out) || ! (out.flush(), out.getStatus().wasOk()))
    {
        error = "cannot write " + target.getFullPathName();
        return false;
    }

    return true;
}

int fail (const juce::String& message)
{
    std::cerr << "korvanes-irgen: " << message << std::endl;
    return 1;
}
} // namespace

int main (int argc, char** argv)
{
    juce::String error;

    if (argc == 3 && juce::String (argv[1]) == "--plot")
    {
        // Lives until this branch returns, so JUCE stays initialised for all the font and image
        // work in drawPlot.
        juce::ScopedJuceInitialiser_GUI juce;
        const auto target = juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]);

        if (! drawPlot (target, error))
            return fail (error);

        std::cout << "korvanes-irgen: plotted the 48 kHz responses to " << target.getFullPathName() << std::endl;
        return 0;
    }

    // Refusing a leading dash keeps a mistyped option, or --plot without its file, from becoming
    // the name of an output folder.
    if (argc != 2 || juce::String (argv[1]).startsWith ("-"))
        return fail ("usage: korvanes-irgen <outdir> | korvanes-irgen --plot <file.png>");

    const auto outDir = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);

    if (! CabinetModel::writeLibrary (outDir, error))
        return fail (error);

    // The count is fixed text, 18 responses at each of three rates; it does not come from
    // writeLibrary and must be kept in step with it.
    std::cout << "korvanes-irgen: wrote 54 demo responses to " << outDir.getFullPathName() << std::endl;
    return 0;
}
