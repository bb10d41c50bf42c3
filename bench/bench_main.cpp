// Entry point of the benchmark: JUCE's message manager must exist before a processor
// is made (the parameter tree, timers, the convolution). A failed render check fails
// the run.
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "BenchLoad.h"

#include <benchmark/benchmark.h>

#include <cstdio>

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    const juce::ScopedJuceInitialiser_GUI juce;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // A wrong render fails the run, whatever the figures.
    if (benchload::renderFailures() > 0)
    {
        std::fprintf (stderr, "%d render checks failed\n", benchload::renderFailures());
        return 1;
    }

    return 0;
}
