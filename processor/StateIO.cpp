#include "processor/TavloProcessor.h"

#include "processor/StateText.h"

#include <algorithm>
#include <cstring>

namespace
{
    constexpr int kHeaderBytes = 8;
    constexpr juce::uint32 kBinaryXmlMagic = 0x21324356;   // "VC2!", JUCE's copyXmlToBinary

    // The text inside JUCE's binary wrapper: as long as its length field says, cut at
    // the end of the block and at the first zero byte. What follows the text does not
    // count, however large the block. Nothing for a block that is no wrapper.
    std::optional<std::string_view> wrappedText (const void* data, int sizeInBytes)
    {
        if (data == nullptr || sizeInBytes <= kHeaderBytes)
            return std::nullopt;

        const auto* bytes = static_cast<const char*> (data);

        if (juce::ByteOrder::littleEndianInt (bytes) != kBinaryXmlMagic)
            return std::nullopt;

        const auto length = (int) juce::ByteOrder::littleEndianInt (bytes + 4);

        if (length <= 0)
            return std::nullopt;

        // Looked at no further than one byte beyond the longest text that StateText
        // accepts: that is enough for it to refuse a longer one.
        const auto* text = bytes + kHeaderBytes;
        const auto available = std::min ({ (size_t) length, (size_t) (sizeInBytes - kHeaderBytes), StateText::kMaxTextBytes + 1 });
        const auto* zero = static_cast<const char*> (std::memchr (text, 0, available));
        return std::string_view (text, zero != nullptr ? (size_t) (zero - text) : available);
    }
}

void TavloProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    if (const auto xml = parameters.copyState().createXml())
        copyXmlToBinary (*xml, destData);
}

void TavloProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto text = wrappedText (data, sizeInBytes);
    const auto values = text ? StateText::read (*text, parameters.state.getType().toString().toRawUTF8())
                             : std::nullopt;

    if (values)
    {
        // The tree's own copy, with the current values: its type, its children and their
        // order stay JUCE's, and a value that the document does not give keeps the
        // current one, so a partial state does not reset the rest. Only the values that
        // the document gives are changed.
        auto restored = parameters.copyState();

        for (int i = 0; i < Param::count; ++i)
        {
            auto param = restored.getChildWithProperty (StateText::kIdAttribute, kParameterSpecs[i].id);

            if (const auto& given = (*values)[(size_t) i]; given && param.isValid())
                param.setProperty (StateText::kValueAttribute, clampToSpec (*given, i), nullptr);
        }

        parameters.replaceState (restored);

        // JUCE passes over a parameter whose cached value already equals the restored one,
        // even when the parameter itself holds another (JUCE's switch keeps any normalised
        // value it is handed): each given value is checked against the parameter. A
        // continuous one is compared in its own units, so rounding sets nothing again.
        for (int i = 0; i < Param::count; ++i)
        {
            if (const auto& given = (*values)[(size_t) i])
            {
                auto* parameter = parameterPointers[i];
                const float normalised = parameter->convertTo0to1 ((float) clampToSpec (*given, i));
                const float current = parameter->getValue();
                const bool differs = parameter->isDiscrete()
                    ? current != normalised
                    : parameter->convertFrom0to1 (current) != parameter->convertFrom0to1 (normalised);

                if (differs)
                    parameter->setValueNotifyingHost (normalised);

                // A restored value is newer than a controller's, also when it changed nothing.
                supersedeControllerValue (i);
            }
        }
    }

    ++stateVersion;
}

void TavloProcessor::parameterChanged (const juce::String& parameterID, float)
{
    for (const int index : { Param::pos, Param::damp })
        if (parameterID == kParameterSpecs[index].id)
            supersedeControllerValue (index);

    ++stateVersion;
}
