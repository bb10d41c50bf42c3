// A saved state from anywhere: a session file, a preset, another person's project.
// After every restore the sixteen values are finite and in range, saving and restoring
// what was saved changes nothing, and a restore that changed a value is followed by a
// block whose output is finite and within the ceiling.
//
// The same input also reaches the built VST3 module as a host hands it over: once as the
// whole state, and once read as sixteen values written into a state of the processor's
// form behind JUCE's wrapper framing (its private-data trailer, well formed or not).
// There, the values given must be the values the host and the saved state read back.
//
// Every restore finishes in bounded work: one that takes longer than the replay's
// per-input limit fails here in any run, whatever -timeout it was given (a count of
// 2^31 - 1 in the trailer's tree, believed, took over a minute).
#include "FuzzChecks.h"
#include "FuzzEntry.h"

#include "../vst3/hosted_plugin.h"

#include <array>
#include <chrono>
#include <cstring>

using namespace tavlo_fuzz;

namespace
{
    std::array<float, Param::count> valuesOf (const TavloProcessor& processor)
    {
        std::array<float, Param::count> v {};
        for (int i = 0; i < Param::count; ++i)
            v[(size_t) i] = processor.rawValues[i]->load();
        return v;
    }

    juce::MemoryBlock saved (TavloProcessor& processor)
    {
        juce::MemoryBlock block;
        processor.getStateInformation (block);
        return block;
    }

    template <typename Restore>
    void withinBound (Restore&& restore)
    {
        const auto start = std::chrono::steady_clock::now();
        restore();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        check (took.count() <= TAVLO_RESTORE_SECONDS, "a restore took longer than the bound, in seconds", took.count());
    }

    // The module of this build, loaded once, with one instance, as a host keeps it.
    HostedPlugin& hostedPlugin()
    {
        static auto* const plugin = []
        {
            auto* module = new Vst3Module();
            if (! module->open (Vst3Module::libraryPathInBundle (TAVLO_VST3_BUNDLE)))
                fail ("the VST3 module does not load");

            auto* p = new HostedPlugin (*module);
            check (p->error().empty(), "the VST3 instance did not come up");
            return p;
        }();
        return *plugin;
    }

    // Reads the input front to back; past its end, zeros.
    struct Reader
    {
        const uint8_t* data;
        size_t size;
        size_t at = 0;

        uint64_t next (int bytes)
        {
            uint64_t value = 0;
            for (int i = 0; i < bytes; ++i)
                value |= (uint64_t) (at < size ? data[at++] : 0) << (8 * i);
            return value;
        }
    };

    struct GivenState
    {
        std::array<double, Param::count> values {};
        std::vector<char> bytes;
        // False when a trailer's size fits and so cuts the state short: then the restore
        // applies all values or none.
        bool stateIntact = true;
    };

    // Sixteen values in their ranges (the switch 0 or 1), in the processor's own form,
    // then one of four endings: none, JUCE's own trailer, a trailer with the input's size
    // field, or one whose private data is the rest of the input.
    GivenState givenState (const uint8_t* data, size_t size)
    {
        Reader in { data, size };
        GivenState given;
        std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <TAVLO>";

        for (int i = 0; i < Param::count; ++i)
        {
            const auto& spec = kParameterSpecs[i];
            const double fraction = (double) in.next (2) / 65535.0;
            char text[64];
            std::snprintf (text, sizeof (text), "%.9f", i == Param::damp ? (fraction >= 0.5 ? 1.0 : 0.0) : spec.min + fraction * (spec.max - spec.min));
            given.values[(size_t) i] = std::strtod (text, nullptr);
            xml += std::string ("<PARAM id=\"") + spec.id + "\" value=\"" + text + "\"/>";
        }

        given.bytes = processorState (xml + "</TAVLO>");

        const auto appendWord = [&given] (uint64_t word)
        {
            for (int shift = 0; shift < 64; shift += 8)
                given.bytes.push_back ((char) ((word >> shift) & 0xff));
        };
        const auto appendMagic = [&given]
        {
            static constexpr char magic[] = "JUCEPrivateData";
            given.bytes.insert (given.bytes.end(), magic, magic + sizeof (magic) - 1);
        };
        const auto ending = in.next (1) % 4;

        if (ending == 1)
        {
            // JUCE's private data: the tree "JUCEPrivateData" with "Bypass" false.
            static const char privateData[] = "JUCEPrivateData\0\1\1Bypass\0\1\1\2\0";
            appendWord (0);
            given.bytes.insert (given.bytes.end(), privateData, privateData + sizeof (privateData) - 1);
            appendWord (sizeof (privateData) - 1);
            appendMagic();
        }
        else if (ending == 2)
        {
            const auto stateSize = (uint64_t) given.bytes.size();
            const auto sizeField = in.next (8);
            given.stateIntact = sizeField == 0 || sizeField > stateSize;
            appendWord (0);
            appendWord (sizeField);
            appendMagic();
        }
        else if (ending == 3)
        {
            appendWord (0);
            const auto rest = in.at < size ? size - in.at : 0;
            given.bytes.insert (given.bytes.end(), data + in.at, data + in.at + rest);
            appendWord (rest);
            appendMagic();
        }

        return given;
    }

    void checkThroughTheModule (const uint8_t* data, size_t size)
    {
        auto& plugin = hostedPlugin();

        // The input as the whole state: whatever it holds, the values stay in range.
        withinBound ([&]
                     { plugin.setState (std::vector<char> (data, data + size)); });
        auto state = plugin.getState();

        for (const auto& spec : kParameterSpecs)
        {
            const double v = stateValue (state, spec.id);
            check (v >= spec.min && v <= spec.max, "a value out of range after a restore through the module", v);
        }

        static const auto ids = [&plugin]
        {
            std::array<Steinberg::Vst::ParamID, Param::count> found {};
            for (int i = 0; i < Param::count; ++i)
                found[(size_t) i] = plugin.parameterId (kParameterSpecs[i].name);
            return found;
        }();

        // The input as values behind the wrapper's framing: each comes back as given,
        // in the saved state and to the host. A state that a fitting trailer cuts short
        // comes back whole or not at all.
        const auto given = givenState (data, size);
        const auto before = plugin.getState();
        withinBound ([&]
                     { plugin.setState (given.bytes); });
        state = plugin.getState();

        if (! given.stateIntact && stateText (state) == stateText (before))
            return;

        for (int i = 0; i < Param::count; ++i)
        {
            const auto& spec = kParameterSpecs[i];
            const double expected = given.values[(size_t) i];
            const double stored = stateValue (state, spec.id);
            const double read = plugin.normalised (ids[(size_t) i]);

            if (! (std::abs (stored - expected) <= 1e-6 * (spec.max - spec.min)))
                fail ((std::string ("a value given is not the value saved: ") + spec.id).c_str(), stored - expected);

            if (! (std::abs (read - (expected - spec.min) / (spec.max - spec.min)) <= 1e-6))
                fail ((std::string ("a value given is not the value the host reads: ") + spec.id).c_str(), read);
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& processor = sharedProcessor();
    const auto before = valuesOf (processor);

    withinBound ([&]
                 { processor.setStateInformation (data, (int) size); });
    checkParametersInRange (processor);

    const auto first = saved (processor);
    processor.setStateInformation (first.getData(), (int) first.getSize());
    check (saved (processor) == first, "save, restore and save again differ");

    // Rendering under the sanitizers is slow: only when the state reached the sound.
    if (valuesOf (processor) != before)
        renderAndCheck (processor);

    checkThroughTheModule (data, size);
    return 0;
}
