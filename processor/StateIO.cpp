#include "processor/TavloProcessor.h"

#include "processor/StateText.h"

#include <algorithm>
#include <cstring>

namespace
{
    const char* const kParamTag = "PARAM";
    const char* const kIdAttribute = "id";
    const char* const kValueAttribute = "value";

    constexpr int kHeaderBytes = 8;
    constexpr juce::uint32 kBinaryXmlMagic = 0x21324356;   // "VC2!", JUCE's copyXmlToBinary
    // Header, the longest text accepted and the closing zero byte.
    constexpr int kMaxStateBlockBytes = kHeaderBytes + (int) StateText::kMaxTextBytes + 1;

    // The text inside JUCE's binary wrapper: as long as its length field says, cut at
    // the end of the block and at the first zero byte. Nothing for a block that is no
    // wrapper or is larger than any state.
    std::optional<std::string_view> wrappedText (const void* data, int sizeInBytes)
    {
        if (data == nullptr || sizeInBytes <= kHeaderBytes || sizeInBytes > kMaxStateBlockBytes)
            return std::nullopt;

        const auto* bytes = static_cast<const char*> (data);

        if (juce::ByteOrder::littleEndianInt (bytes) != kBinaryXmlMagic)
            return std::nullopt;

        const auto length = (int) juce::ByteOrder::littleEndianInt (bytes + 4);

        if (length <= 0)
            return std::nullopt;

        const auto* text = bytes + kHeaderBytes;
        const auto available = (size_t) std::min (length, sizeInBytes - kHeaderBytes);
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
        // Exactly the sixteen parameters, each once. A value the document does not
        // give keeps the current one, so a partial state does not reset the rest.
        // The tree keeps its own type, so a later save still writes "TAVLO".
        juce::ValueTree restored (parameters.state.getType());

        for (int i = 0; i < Param::count; ++i)
        {
            const auto& given = (*values)[(size_t) i];
            const double value = given ? clampToSpec (*given, i) : (double) rawValues[i]->load();

            juce::ValueTree param (kParamTag);
            param.setProperty (kIdAttribute, kParameterSpecs[i].id, nullptr);
            param.setProperty (kValueAttribute, value, nullptr);
            restored.appendChild (param, nullptr);
        }

        parameters.replaceState (restored);
    }

    ++stateVersion;
}

void TavloProcessor::parameterChanged (const juce::String&, float)
{
    ++stateVersion;
}
