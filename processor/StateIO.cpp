#include "processor/TavloProcessor.h"

#include <algorithm>
#include <cmath>

namespace
{
    const char* const kParamTag = "PARAM";
    const char* const kIdAttribute = "id";
    const char* const kValueAttribute = "value";

    constexpr int kHeaderBytes = 8;

    // JUCE's parser takes its text as valid UTF-8 and can step past the end of a
    // malformed sequence, so the text of a block is checked before it is parsed.
    // Malformed text is no XML document: the block is refused like any other.
    bool textIsValidUtf8 (const void* data, int sizeInBytes)
    {
        if (data == nullptr || sizeInBytes <= kHeaderBytes)
            return true;   // too short: JUCE refuses it without reading the text

        const auto length = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));

        if (length <= 0)
            return true;   // refused by JUCE as well

        const auto* text = static_cast<const char*> (data) + kHeaderBytes;
        return juce::CharPointer_UTF8::isValidString (text, std::min (length, sizeInBytes - kHeaderBytes));
    }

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
    const auto xml = data != nullptr && textIsValidUtf8 (data, sizeInBytes)
                         ? getXmlFromBinary (data, sizeInBytes)
                         : nullptr;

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
