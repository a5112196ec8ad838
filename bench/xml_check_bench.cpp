// Untrusted XML as the state blob and the settings file meet it: XmlSafetyCheck, then JUCE's
// parser on what passes. JUCE's parser takes time that grows with an attribute value's
// length times its references; the check refuses what would cost more than its limits
// allow. The inputs here are the worst the check accepts, beside the documents the
// programs really read (the peers), and JUCE's parser alone on inputs the check refuses;
// after the benchmarks a summary prints each input's time as a ratio to the default
// state's.

#include "processor/XmlSafetyCheck.h"

#include <benchmark/benchmark.h>
#include <juce_core/juce_core.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace
{
std::string repeated (const std::string& text, size_t times)
{
    std::string result;
    result.reserve (text.size() * times);
    for (size_t i = 0; i < times; ++i)
        result += text;
    return result;
}

// The XML text of a fresh processor's state blob.
const std::string defaultState =
    "<Root><mic1_is_activated>1</mic1_is_activated><solo1_is_selected>0</solo1_is_selected>"
    "<mic2_is_activated>1</mic2_is_activated><solo2_is_selected>0</solo2_is_selected>"
    "<mic1_position>4</mic1_position><mic2_position>0</mic2_position><mic1_distance>0</mic1_distance>"
    "<mic2_distance>0</mic2_distance><mic1_centre_45>1</mic1_centre_45><mic2_centre_45>1</mic2_centre_45>"
    "<balance>-0</balance><create_new_IRsum>0</create_new_IRsum><eco_mode>0</eco_mode></Root>";

// A settings file as the application writes it, with a path that needs references.
const std::string typicalSettings =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n"
    "  <VALUE name=\"audioSetup\">\n    <DEVICESETUP deviceType=\"JACK\" audioOutputDeviceName=\"system\"/>\n  </VALUE>\n"
    "  <VALUE name=\"filterState\" val=\"" + repeated ("A", 612) + "\"/>\n"
    "  <VALUE name=\"lastStateFile\" val=\"/home/me/R&amp;B &lt;live&gt; &#233;.state\"/>\n"
    "  <VALUE name=\"windowX\" val=\"120\"/>\n  <VALUE name=\"windowY\" val=\"80\"/>\n</PROPERTIES>\n";

// One attribute value: plainBytes bytes of text, then references, as many as the check
// accepts. JUCE's parser measures and copies the value read so far at each reference, so
// text before them costs most.
std::string longValueThenReferences (size_t plainBytes)
{
    const std::string before = "<a v=\"" + repeated ("x", plainBytes);
    size_t low = 0, high = (size_t) XmlSafetyCheck::maxReferences;
    while (low < high)
    {
        const size_t count = (low + high + 1) / 2;
        if (XmlSafetyCheck::isSafeToParse (before + repeated ("&amp;", count) + "\"/>"))
            low = count;
        else
            high = count - 1;
    }
    return before + repeated ("&amp;", low) + "\"/>";
}

// The most references a document may hold, in text, where each costs the parser little
// (the quotes beside them keep their charge small).
const std::string referencesInText = "<a>" + repeated ("\"'&lt;", (size_t) XmlSafetyCheck::maxReferences) + "</a>";

struct Input
{
    const char* name;
    std::function<std::string()> make;
};

const std::vector<Input> inputs = {
    { "default state", [] { return defaultState; } },
    { "typical settings file", [] { return typicalSettings; } },
    { "worst accepted: 1 KB, then references", [] { return longValueThenReferences (1000); } },
    { "worst accepted: 16 KB, then references", [] { return longValueThenReferences (16000); } },
    { "worst accepted: 256 KB, then references", [] { return longValueThenReferences (256000); } },
    { "worst accepted: 4 MB, then references", [] { return longValueThenReferences (4000000); } },
    { "4 MB value, no references", [] { return "<a v=\"" + repeated ("x", 4000000) + "\"/>"; } },
    { "most references, in text", [] { return referencesInText; } },
    // Refused, for the check's own time: the settings file of 400,000 references in one
    // value that used to stall the application's start for about 30 s.
    { "refused: 400,000 references in one value",
      [] { return "<PROPERTIES><VALUE name=\"x\" val=\"" + repeated ("&amp;", 400000) + "\"/></PROPERTIES>"; } },
};

// JUCE's parser alone on values the check refuses, to show what the limits keep away: the
// time grows faster than the number of references, and ever faster (400,000 took 19 s).
const std::vector<Input> refusedParsedAnyway = {
    { "unchecked: 3,000 references in one value", [] { return "<a v=\"" + repeated ("&amp;", 3000) + "\"/>"; } },
    { "unchecked: 30,000 references in one value", [] { return "<a v=\"" + repeated ("&amp;", 30000) + "\"/>"; } },
};

std::map<std::string, double> nanosecondsPerRun;

void parseUnchecked (benchmark::State& state, const Input& input)
{
    const auto text = input.make();
    for (auto _ : state)
    {
        auto document = juce::parseXML (juce::String::fromUTF8 (text.data(), (int) text.size()));
        benchmark::DoNotOptimize (document.get());
    }
    state.counters["bytes"] = (double) text.size();
    state.counters["accepted"] = XmlSafetyCheck::isSafeToParse (text) ? 1.0 : 0.0;
}

void checkThenParse (benchmark::State& state, const Input& input)
{
    const auto text = input.make();
    bool accepted = false;
    for (auto _ : state)
    {
        accepted = XmlSafetyCheck::isSafeToParse (text);
        if (accepted)
        {
            auto document = juce::parseXML (juce::String::fromUTF8 (text.data(), (int) text.size()));
            benchmark::DoNotOptimize (document.get());
        }
    }
    state.counters["bytes"] = (double) text.size();
    state.counters["accepted"] = accepted ? 1.0 : 0.0;
}

class Summary : public benchmark::ConsoleReporter
{
public:
    void ReportRuns (const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns (runs);
        for (const auto& run : runs)
            if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median")
                nanosecondsPerRun[run.run_name.function_name] = run.GetAdjustedCPUTime();
    }
};
} // namespace

int main (int argc, char** argv)
{
    for (const auto& input : inputs)
        benchmark::RegisterBenchmark (input.name, checkThenParse, input)->Unit (benchmark::kMillisecond);
    for (const auto& input : refusedParsedAnyway)
        benchmark::RegisterBenchmark (input.name, parseUnchecked, input)->Unit (benchmark::kMillisecond);

    benchmark::Initialize (&argc, argv);
    Summary reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    benchmark::Shutdown();

    const auto peer = nanosecondsPerRun.find ("default state");
    if (peer == nanosecondsPerRun.end() || peer->second <= 0.0)
        return 0;

    std::printf ("\nCPU time of check and parse, as a ratio to the default state's:\n");
    for (const auto* list : { &inputs, &refusedParsedAnyway })
        for (const auto& input : *list)
            if (const auto found = nanosecondsPerRun.find (input.name); found != nanosecondsPerRun.end())
                std::printf ("  %-45s %10.1f\n", input.name, found->second / peer->second);
    return 0;
}
