#include "processor/TavloProcessor.h"

#include <cmath>

namespace
{
    const char* const kParamTag = "PARAM";
    const char* const kIdAttribute = "id";
    const char* const kValueAttribute = "value";

    // The document decides only the values it carries. A parameter that it lacks, or
    // whose value is no finite number (JUCE reads "nan" and "inf"), keeps its current
    // value instead of falling to the default: a block cut short after the root's
    // name still parses, as an empty root, and must not reset the instrument.
    void completeWithCurrentValues (juce::XmlElement& root, std::atomic<float>* const* rawValues)
    {
        for (int i = 0; i < Param::count; ++i)
        {
            juce::XmlElement* param = nullptr;

            for (auto* child : root.getChildWithTagNameIterator (kParamTag))
                if (child->getStringAttribute (kIdAttribute) == kParameterSpecs[i].id)
                {
                    param = child;
                    break;
                }

            if (param == nullptr)
            {
                param = root.createNewChildElement (kParamTag);
                param->setAttribute (kIdAttribute, kParameterSpecs[i].id);
            }

            if (! param->hasAttribute (kValueAttribute)
                || ! std::isfinite (param->getDoubleAttribute (kValueAttribute)))
                param->setAttribute (kValueAttribute, (double) rawValues[i]->load());
        }
    }
}

void TavloProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    if (const auto xml = parameters.copyState().createXml())
        copyXmlToBinary (*xml, destData);
}

void TavloProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = data != nullptr ? getXmlFromBinary (data, sizeInBytes) : nullptr;

    if (xml != nullptr && xml->hasTagName (parameters.state.getType()))
    {
        completeWithCurrentValues (*xml, rawValues);

        // The root's name matched without regard to case; the tree keeps its own type,
        // so a later save still writes "TAVLO".
        juce::ValueTree restored (parameters.state.getType());
        restored.copyPropertiesAndChildrenFrom (juce::ValueTree::fromXml (*xml), nullptr);
        parameters.replaceState (restored);
    }

    ++stateVersion;
}

void TavloProcessor::parameterChanged (const juce::String&, float)
{
    ++stateVersion;
}
