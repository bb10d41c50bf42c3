// Where processor and editor meet: the wrappers' entry point and the editor factory.
// Kept out of processor/ so that the processor builds and tests without the editor.
#include "processor/TavloProcessor.h"

#if JUCE_WINDOWS
// The page needs a web view, on Windows WebView2, which this build does without: no
// editor, so hosts show their own controls of the parameters and the standalone
// program JUCE's generic editor.
juce::AudioProcessorEditor* TavloProcessor::createEditor() { return nullptr; }
bool TavloProcessor::hasEditor() const { return false; }
#else
#include "editor/TavloEditor.h"

juce::AudioProcessorEditor* TavloProcessor::createEditor() { return new TavloEditor (*this); }
bool TavloProcessor::hasEditor() const { return true; }
#endif

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TavloProcessor();
}
