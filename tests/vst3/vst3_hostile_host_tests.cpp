// The built module driven by a careless or hostile host, through the VST3 interfaces
// only: saved states ending in JUCE's private-data trailer, sample rates and block sizes
// no host should send, calls longer than announced, process before set-up, and values
// that are not finite, through both of the host's paths into a parameter. Every case
// runs in a child process of its own with a time limit, so a crash or a hang fails that
// case alone.
#include "forked_case.h"
#include "hosted_plugin.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <limits>

using namespace Steinberg;

namespace
{
    std::string libraryPath;
    int timeLimitSeconds = 90;

    constexpr float kCeiling = 0.8912509f;   // the limiter's -1 dBFS
    constexpr const char* kTrailerMagic = "JUCEPrivateData";
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();

    using Body = std::function<void (HostedPlugin&, CaseReport&)>;

    struct HostileCase
    {
        std::string name;
        Body body;
    };

    // A runaway allocation in the child fails there instead of taking the machine's
    // memory. The sanitizers reserve their shadow memory as address space, so not there.
    void limitChildMemory()
    {
#if defined(__SANITIZE_ADDRESS__)
        return;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
        return;
#endif
#endif
        const rlimit limit { 6ull << 30, 6ull << 30 };
        setrlimit (RLIMIT_AS, &limit);
    }

    // The module loaded in the child, one plug-in instance made, the case run, all torn down.
    void inChild (const Body& body, CaseReport& report)
    {
        limitChildMemory();
        Vst3Module module;

        if (! module.open (libraryPath))
        {
            report.check (false, "cannot load the module: " + module.lastError());
            return;
        }

        {
            HostedPlugin plugin (module);
            report.check (plugin.error().empty(), plugin.error());

            if (plugin.error().empty())
                body (plugin, report);
        }

        report.check (module.close(), "module close: " + module.lastError());
    }

    std::string describe (double value)
    {
        return std::isnan (value) ? "NaN" : std::to_string (value);
    }

    // The trailer JUCE's VST3 wrapper puts after the processor's state: a zero field, the
    // private data, its size and the magic text. withZeroField false leaves the zero out.
    std::vector<char> withTrailer (std::vector<char> state, const std::vector<char>& privateData, uint64 sizeField,
                                   bool withZeroField = true)
    {
        const auto appendWord = [&state] (uint64 word)
        {
            for (int shift = 0; shift < 64; shift += 8)
                state.push_back ((char) ((word >> shift) & 0xff));
        };

        if (withZeroField)
            appendWord (0);

        state.insert (state.end(), privateData.begin(), privateData.end());
        appendWord (sizeField);
        state.insert (state.end(), kTrailerMagic, kTrailerMagic + std::strlen (kTrailerMagic));
        return state;
    }

    std::vector<char> brightState (double value)
    {
        return processorState ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <TAVLO><PARAM id=\"bright\" value=\"" + std::to_string (value) + "\"/></TAVLO>");
    }

    // ValueTree's binary form nested depth deep: each level a type name, no properties and one child.
    std::vector<char> nestedTree (int depth)
    {
        std::vector<char> bytes;

        for (int level = 0; level < depth; ++level)
            bytes.insert (bytes.end(), { 'a', '\0', '\0', '\1', '\1' });

        bytes.insert (bytes.end(), { 'a', '\0', '\0', '\0' });
        return bytes;
    }

    // The case's state is restored: "bright" reads as given, in the state and in the controller.
    Body restoresBright (std::vector<char> state, double expected)
    {
        return [state, expected] (HostedPlugin& plugin, CaseReport& report)
        {
            plugin.setState (state);
            const double restored = stateValue (plugin.getState(), "bright");
            report.check (std::abs (restored - expected) < 1e-6, "bright reads " + describe (restored) + " after the restore, not " + describe (expected));
            report.check (std::abs (plugin.normalised (plugin.parameterId ("Brightness")) - expected) < 1e-6, "the controller did not follow the restore");
            };
    }

    // A chord and a few blocks after it: finite, within the ceiling, not silent, and no
    // sample written outside the host's buffers.
    void playsAfterwards (HostedPlugin& plugin, CaseReport& report, int32 blockSize = 512)
    {
        EventList chord;
        chord.noteOn (48, 0.9f, 0).noteOn (72, 0.9f, 3);   // 48 sounds at the lowest rate
        bool sound = false, inBounds = true, finite = true;

        for (int block = 0; block < 8; ++block)
        {
            const auto out = plugin.process (blockSize, nullptr, block == 0 ? &chord : nullptr);
            sound = sound || ! out.allZero();
            finite = finite && out.allFiniteWithin (kCeiling);
            inBounds = inBounds && out.guardsIntact();
        }

        report.check (sound, "no sound from a chord");
        report.check (finite, "a sample that is not finite or above the ceiling");
        report.check (inBounds, "samples written past the end of the host's buffers");
    }

    // An unusable rate: the set-up returns, the output is silence, and a valid set-up
    // afterwards plays as usual.
    Body unusableRate (double rate)
    {
        return [rate] (HostedPlugin& plugin, CaseReport& report)
        {
            plugin.prepare (rate, 512);
            EventList note;
            note.noteOn (60, 0.9f, 0);
            const auto out = plugin.process (512, nullptr, &note);
            report.check (out.allZero() && out.guardsIntact(), "not silent at an unusable rate");

            plugin.setActive (false);
            plugin.setupProcessing (48000.0, 512);
            plugin.setActive (true);
            playsAfterwards (plugin, report);
            };
    }

    Body usableRate (double rate)
    {
        return [rate] (HostedPlugin& plugin, CaseReport& report)
        {
            plugin.prepare (rate, 512);
            playsAfterwards (plugin, report);
            };
    }

    Body maximumBlock (int32 maxBlock)
    {
        return [maxBlock] (HostedPlugin& plugin, CaseReport& report)
        {
            plugin.prepare (48000.0, maxBlock);
            playsAfterwards (plugin, report);
            };
    }

    // Renders the calls given, the room left out (its response arrives on a thread of its
    // own, whenever that is done), with a note at an absolute sample position.
    std::vector<float> render (HostedPlugin& plugin, int32 maxBlock, const std::vector<int32>& calls, int32 notePosition)
    {
        plugin.setState (processorState ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <TAVLO><PARAM id=\"wet\" value=\"0\"/></TAVLO>"));
        plugin.prepare (48000.0, maxBlock);
        std::vector<float> left;
        int32 start = 0;

        for (const auto length : calls)
        {
            EventList note;
            if (notePosition >= start && notePosition < start + length)
                note.noteOn (60, 0.9f, notePosition - start);

            const auto out = plugin.process (length, nullptr, &note);
            if (! out.guardsIntact())
                return {};

            left.insert (left.end(), out.channels[0].begin(), out.channels[0].begin() + length);
            start += length;
        }

        return left;
    }

    // A call longer than announced sounds as the same samples rendered in calls of the
    // announced size, in a second instance.
    Body longerThanAnnounced (int32 maxBlock, int32 callLength, int32 notePosition)
    {
        return [=] (HostedPlugin& plugin, CaseReport& report)
        {
            const auto whole = render (plugin, maxBlock, { callLength, callLength }, notePosition);

            std::vector<int32> slices;
            for (int32 call = 0; call < 2; ++call)
                for (int32 start = 0; start < callLength; start += maxBlock)
                    slices.push_back (std::min (maxBlock, callLength - start));

            Vst3Module second;
            report.check (second.open (libraryPath), "cannot load the module a second time");
            HostedPlugin reference (second);
            const auto sliced = render (reference, maxBlock, slices, notePosition);

            report.check (! whole.empty(), "samples written past the end of the host's buffers");
            report.check (whole == sliced, "a long call does not sound as the same samples in calls of the announced size");
            report.check (std::any_of (whole.begin(), whole.end(), [] (float x)
                                       { return x != 0.0f; }),
                          "no sound from the note");
            };
    }

    enum class Path
    {
        parameterChanges,
        setParamNormalized
    };

    // A host's change of one parameter, then a block.
    void setThrough (HostedPlugin& plugin, Path path, Vst::ParamID id, double value)
    {
        ParameterChanges changes;

        if (path == Path::parameterChanges)
            changes.add (id, value);
        else
            plugin.setNormalised (id, value);

        plugin.process (512, &changes);
    }

    // A value that is not finite changes nothing: not the parameter, not what the host
    // reads back, not the saved state.
    Body nonFiniteValue (Path path, double value)
    {
        return [=] (HostedPlugin& plugin, CaseReport& report)
        {
            plugin.prepare (48000.0, 512);
            const auto id = plugin.parameterId ("Brightness");
            const double before = plugin.normalised (id);
            setThrough (plugin, path, id, value);
            const auto state = plugin.getState();
            const double stored = stateValue (state, "bright");
            const auto text = stateText (state);

            report.check (stored == 0.5, "the state holds bright=" + describe (stored));
            report.check (text.find ("nan") == std::string::npos && text.find ("inf") == std::string::npos, "the state holds: " + text);
            report.check (plugin.normalised (id) == before, "the host reads back " + describe (plugin.normalised (id)));
            playsAfterwards (plugin, report);
            };
    }

    // "Key up damps" holds 0 or 1 whatever the host sets, and reads back so.
    Body switchValue (Path path, double value, double expected)
    {
        return [=] (HostedPlugin& plugin, CaseReport& report)
        {
            plugin.prepare (48000.0, 512);
            const auto id = plugin.parameterId ("Key up damps");
            setThrough (plugin, path, id, value);
            const double stored = stateValue (plugin.getState(), "damp");
            report.check (stored == expected, "the state holds damp=" + describe (stored));

            if (path == Path::setParamNormalized)
                report.check (plugin.normalised (id) == expected, "the host reads back " + describe (plugin.normalised (id)));
            };
    }

    std::vector<HostileCase> cases()
    {
        std::vector<HostileCase> table;
        const auto add = [&table] (std::string name, Body body)
        {
            table.push_back ({ std::move (name), std::move (body) });
        };

        // Saved states ending in JUCE's trailer.
        const auto own = brightState (0.25);
        add ("StateOf31BytesWithAnOversizedTrailer", [] (HostedPlugin& plugin, CaseReport& report)
             {
                 // Base64 AAAAAAAAAAAAAABAAAAAAEpVQ0VQcml2YXRlRGF0YQ==
                 const auto state = withTrailer (std::vector<char> (8, '\0'), {}, 0x400000, false);
                 report.check (state.size() == 31, "the fixture is not 31 bytes");
                 const auto before = plugin.getState();
                 plugin.setState (state);
                 report.check (stateText (plugin.getState()) == stateText (before), "the parameters changed"); });
        add ("StateWithJucesOwnTrailerRestores", restoresBright (withTrailer (own, {}, 0), 0.25));
        add ("StateWithATrailerLargerThanTheBlockRestoresWhatPrecedesIt", restoresBright (withTrailer (own, {}, 1ull << 40), 0.25));
        add ("StateWithATrailerOfTheLargestSizeRestoresWhatPrecedesIt", restoresBright (withTrailer (own, {}, ~0ull), 0.25));
        add ("StateWithATrailerThatLeavesNoRoomForItsZeroField", restoresBright (withTrailer (own, {}, own.size(), false), 0.25));
        add ("StateWithATrailerNestedDeeply", restoresBright (withTrailer (own, nestedTree (300000), nestedTree (300000).size()), 0.25));

        // Sample rates no host should send, and the edges of the usable range.
        add ("RateZero", unusableRate (0.0));
        add ("RateNegative", unusableRate (-44100.0));
        add ("RateNaN", unusableRate (nan));
        add ("RateInfinite", unusableRate (inf));
        add ("RateMinusInfinite", unusableRate (-inf));
        add ("RateOneGigahertz", unusableRate (1e9));
        add ("RateJustBelowTheRange", unusableRate (396.0));
        add ("RateJustAboveTheRange", unusableRate (768001.0));
        add ("RateLowestUsable", usableRate (397.0));
        add ("RateHighestUsable", usableRate (768000.0));

        // Maximum block sizes that break the contract, and calls longer than announced.
        add ("MaximumBlockZero", maximumBlock (0));
        add ("MaximumBlockNegative", maximumBlock (-5));
        add ("MaximumBlockMostNegative", maximumBlock (INT32_MIN));
        add ("MaximumBlockOne", maximumBlock (1));
        add ("CallLongerThanAnnouncedIsRenderedInSlices", longerThanAnnounced (64, 4096, 700));
        add ("CallLongerThanAnnouncedByAPartialSlice", longerThanAnnounced (64, 1000, 999));
        add ("CallFarLongerThanAnnounced", longerThanAnnounced (512, 100000, 30000));

        // Process before set-up, after deactivation, and with a negative sample count.
        add ("ProcessBeforeAnySetUpIsSilent", [] (HostedPlugin& plugin, CaseReport& report)
             {
                 EventList note;
                 note.noteOn (60, 0.9f, 0);
                 const auto out = plugin.process (512, nullptr, &note);
                 report.check (out.allZero() && out.guardsIntact(), "the host's buffers were not cleared"); });
        add ("ProcessAfterSetUpBeforeActivationIsSilent", [] (HostedPlugin& plugin, CaseReport& report)
             {
                 plugin.activateBuses();
                 plugin.setupProcessing (48000.0, 512);
                 const auto out = plugin.process (512);
                 report.check (out.allZero() && out.guardsIntact(), "the host's buffers were not cleared");
                 plugin.setActive (true);
                 playsAfterwards (plugin, report); });
        add ("ProcessAfterDeactivationIsSilent", [] (HostedPlugin& plugin, CaseReport& report)
             {
                 plugin.prepare (48000.0, 512);
                 playsAfterwards (plugin, report);
                 plugin.setActive (false);
                 const auto out = plugin.process (512);
                 report.check (out.allZero() && out.guardsIntact(), "the host's buffers were not cleared"); });
        add ("ProcessWithANegativeSampleCountTouchesNothing", [] (HostedPlugin& plugin, CaseReport& report)
             {
                 plugin.prepare (48000.0, 512);
                 const auto out = plugin.process (-5);
                 report.check (out.guardsIntact(), "the host's buffers were written");
                 playsAfterwards (plugin, report); });

        // Values that are not finite, through both paths, and the switch.
        const std::pair<const char*, Path> paths[] = { { "ThroughParameterChanges", Path::parameterChanges },
                                                       { "ThroughSetParamNormalized", Path::setParamNormalized } };
        const std::pair<const char*, double> values[] = { { "NaN", nan }, { "Infinity", inf }, { "MinusInfinity", -inf } };

        for (const auto& [pathName, path] : paths)
        {
            for (const auto& [valueName, value] : values)
                add (std::string (valueName) + pathName, nonFiniteValue (path, value));

            add (std::string ("SwitchAbove") + pathName + "IsOn", switchValue (path, 0.53, 1.0));
            add (std::string ("SwitchBelow") + pathName + "IsOff", switchValue (path, 0.49, 0.0));
        }

        // pluginval's state restoration: a switch set to 0.53, saved, set to 0.85 and
        // restored reads as saved.
        add ("SwitchComesBackFromARestore", [] (HostedPlugin& plugin, CaseReport& report)
             {
                 const auto id = plugin.parameterId ("Key up damps");
                 plugin.setNormalised (id, 0.53);
                 const auto saved = plugin.getState();
                 const double readBefore = plugin.normalised (id);
                 plugin.setNormalised (id, 0.85);
                 plugin.setState (saved);
                 report.check (plugin.normalised (id) == readBefore, "read " + describe (readBefore) + " before saving, " + describe (plugin.normalised (id)) + " after the restore");
                 report.check (stateValue (plugin.getState(), "damp") == 1.0, "the state does not hold damp=1"); });

        return table;
    }

    // GoogleTest names a failing case by its name, not by its bytes.
    [[maybe_unused]] void PrintTo (const HostileCase& c, std::ostream* os) { *os << c.name; }

    class HostileHost : public ::testing::TestWithParam<HostileCase>
    {
    };

    TEST_P (HostileHost, SurvivesAndBehaves)
    {
        const auto& body = GetParam().body;
        const auto result = runForked ([&body] (CaseReport& report)
                                       { inChild (body, report); },
                                       timeLimitSeconds);
        EXPECT_TRUE (result.passed) << result.text;
    }

    INSTANTIATE_TEST_SUITE_P (Cases, HostileHost, ::testing::ValuesIn (cases()),
                              [] (const auto& info)
                              { return info.param.name; });
}

// Usage: vst3_hostile_host_tests [gtest options] <path to Tavlo.vst3>
// TAVLO_CASE_SECONDS sets each case's time limit (90 s unless told).
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    if (argc < 2)
    {
        std::fprintf (stderr, "usage: %s <Tavlo.vst3 bundle>\n", argv[0]);
        return 2;
    }

    libraryPath = Vst3Module::libraryPathInBundle (argv[1]);

    if (const char* seconds = std::getenv ("TAVLO_CASE_SECONDS"))
        timeLimitSeconds = std::max (1, std::atoi (seconds));

    return RUN_ALL_TESTS();
}
