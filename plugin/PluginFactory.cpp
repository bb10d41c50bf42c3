// Where processor and editor meet: the wrappers' entry point and the editor factory.
// Kept out of processor/ so that the processor builds and tests without the editor.
#include "editor/TavloEditor.h"
#include "processor/TavloProcessor.h"

juce::AudioProcessorEditor* TavloProcessor::createEditor() { return new TavloEditor (*this); }
bool TavloProcessor::hasEditor() const { return true; }

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TavloProcessor();
}
