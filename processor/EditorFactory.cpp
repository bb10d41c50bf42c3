// Placeholder until the editor lands.
#include "processor/TavloProcessor.h"

juce::AudioProcessorEditor* TavloProcessor::createEditor() { return nullptr; }
bool TavloProcessor::hasEditor() const { return false; }
