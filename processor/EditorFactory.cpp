/*
 * Creates the processor's editor on the processor it belongs to, and reports that an editor
 * exists.
 */
#include "editor/TavloEditor.h"
#include "processor/TavloProcessor.h"

juce::AudioProcessorEditor* TavloProcessor::createEditor() { return new TavloEditor (*this); }
bool TavloProcessor::hasEditor() const { return true; }
