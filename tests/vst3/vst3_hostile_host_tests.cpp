// The built module driven by a careless or hostile host, through the VST3 interfaces
// only: saved states ending in JUCE's private-data trailer, sample rates and block sizes
// no host should send, calls longer than announced, process before set-up, and values
// that are not finite, through both of the host's paths into a parameter; streams that
// move a few bytes at a time or fail, the factory's and the controller's calls out of
// range, and process and bus calls that break the contract. Every case runs in a child
// process of its own with a time limit, so a crash or a hang fails that case alone.
#include "../unit/AllocationCounter.h"
#include "awkward_stream.h"
#include "forked_case.h"
#include "hosted_plugin.h"
#include "vst3_query.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <thread>

using namespace Steinberg;

namespace
{
    std::string libraryPath;
    int timeLimitSeconds = 90;
    Vst3Module* childModule = nullptr;   // the module loaded in the case's child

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
        childModule = &module;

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

    // An event of a test call at an absolute sample position: a note on or off, or a
    // controller, which a VST3 host sends through JUCE's controller parameters.
    struct TimedEvent
    {
        enum Kind
        {
            noteOn,
            noteOff,
            controller
        } kind;
        int32 position;
        int16 number;   // pitch or controller number
        double value = 1.0;
    };

    // The parameter JUCE's controller offers for a MIDI controller on channel 1.
    Vst::ParamID controllerParameter (HostedPlugin& plugin, int16 number)
    {
        Vst::ParamID id = Vst::kNoParamId;
        if (auto mapping = queryVst3Interface<Vst::IMidiMapping> (plugin.getController()))
            mapping->getMidiControllerAssignment (0, 0, number, id);
        return id;
    }

    constexpr const char* kRoomOff = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <TAVLO><PARAM id=\"wet\" value=\"0\"/></TAVLO>";
    constexpr const char* kRoomOnKeysDamp = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <TAVLO><PARAM id=\"damp\" value=\"1\"/></TAVLO>";

    bool roomOn (const char* state) { return std::strcmp (state, kRoomOff) != 0; }

    // Instances set up from a state for calls of the announced size. With the room on,
    // silent calls follow, in turns, for long enough in time that each one's room
    // response, which arrives on a thread of its own, is in place and faded in before
    // the first event. Silence leaves every other part of the sound as it was.
    void setUp (std::initializer_list<HostedPlugin*> plugins, int32 maxBlock, const char* state)
    {
        for (auto* plugin : plugins)
        {
            plugin->setState (processorState (state));
            plugin->prepare (48000.0, maxBlock);
        }

        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (roomOn (state) ? 2500 : 0);

        while (std::chrono::steady_clock::now() < until)
        {
            for (auto* plugin : plugins)
                plugin->process (maxBlock);

            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    }

    // Renders the calls given, each event in the call that holds its position (one
    // before the start in the first).
    std::vector<float> render (HostedPlugin& plugin, const std::vector<int32>& calls, const std::vector<TimedEvent>& events)
    {
        std::vector<float> left;
        int32 start = 0;

        for (size_t call = 0; call < calls.size(); ++call)
        {
            const auto length = calls[call];
            EventList notes;
            ParameterChanges changes;

            for (const auto& e : events)
            {
                if ((e.position < start && call > 0) || e.position >= start + length)
                    continue;

                const auto offset = e.position - start;
                if (e.kind == TimedEvent::noteOn)
                    notes.noteOn (e.number, 0.9f, offset);
                else if (e.kind == TimedEvent::noteOff)
                    notes.noteOff (e.number, offset);
                else
                    changes.add (controllerParameter (plugin, e.number), e.value, offset);
            }

            const auto out = plugin.process (length, &changes, &notes);
            if (! out.guardsIntact())
                return {};

            left.insert (left.end(), out.channels[0].begin(), out.channels[0].begin() + length);
            start += length;
        }

        return left;
    }

    // Calls longer than announced sound as the same samples rendered in calls of the
    // announced size, in a second instance: an event on a slice border that is delivered
    // twice, or not at all, or at another sample, changes the sound.
    Body longerThanAnnounced (int32 maxBlock, int32 callLength, std::vector<TimedEvent> events,
                              const char* state = kRoomOff)
    {
        return [=] (HostedPlugin& plugin, CaseReport& report)
        {
            Vst3Module second;
            report.check (second.open (libraryPath), "cannot load the module a second time");
            HostedPlugin reference (second);
            setUp ({ &plugin, &reference }, maxBlock, state);

            std::vector<int32> slices;
            for (int32 call = 0; call < 2; ++call)
                for (int32 start = 0; start < callLength; start += maxBlock)
                    slices.push_back (std::min (maxBlock, callLength - start));

            const auto whole = render (plugin, { callLength, callLength }, events);
            const auto sliced = render (reference, slices, events);

            report.check (! whole.empty(), "samples written past the end of the host's buffers");
            report.check (whole == sliced, "a long call does not sound as the same samples in calls of the announced size");
            report.check (std::any_of (whole.begin(), whole.end(), [] (float x)
                                       { return x != 0.0f; }),
                          "no sound from the note");
            };
    }

    Body longerThanAnnounced (int32 maxBlock, int32 callLength, int32 notePosition)
    {
        return longerThanAnnounced (maxBlock, callLength, { { TimedEvent::noteOn, notePosition, 60 } });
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


    // The byte after "Bypass" in the private data of a saved state: ValueTree's marker for
    // true (2) or false (3); 0 when there is none.
    int savedBypass (const std::vector<char>& state)
    {
        static constexpr char name[] = "Bypass";
        const auto at = std::search (state.begin(), state.end(), name, name + sizeof (name));
        return std::distance (at, state.end()) > (std::ptrdiff_t) sizeof (name) + 2 ? (int) at[sizeof (name) + 2] : 0;
    }

    std::vector<char> bytesOf (const std::string& text) { return { text.begin(), text.end() }; }

    // ValueTree's binary form of JUCE's private data: its type, then the rest given.
    const std::string kPrivateTreeType ("JUCEPrivateData\0", 16);

    // The tree whose one property, "Bypass", is true, then the child count given.
    std::string bypassTree (const std::string& childCount)
    {
        return kPrivateTreeType + std::string ("\1\1Bypass\0\1\1\2", 12) + childCount;
    }

    // The private data's tree is ignored whole unless it fits, and the state before it restores.
    Body privateTree (std::vector<char> privateData, int expectedBypass)
    {
        return [privateData, expectedBypass] (HostedPlugin& plugin, CaseReport& report)
        {
            restoresBright (withTrailer (brightState (0.25), privateData, privateData.size()), 0.25) (plugin, report);
            const auto bypass = savedBypass (plugin.getState());
            report.check (bypass == expectedBypass, "the saved bypass marker is " + std::to_string (bypass) + ", not " + std::to_string (expectedBypass));
            };
    }

    // setState from an awkward stream: kResultTrue and the state restored, or kResultFalse
    // and nothing restored.
    Body restoreThrough (AwkwardStream::Behaviour behaviour, tresult expected)
    {
        return [=] (HostedPlugin& plugin, CaseReport& report)
        {
            const auto state = withTrailer (brightState (0.25), {}, 0);
            AwkwardStream stream (behaviour, state);
            const auto result = plugin.getComponent()->setState (&stream);
            const double bright = stateValue (plugin.getState(), "bright");
            report.check (result == expected, "setState returned " + std::to_string (result));
            report.check (bright == (expected == kResultTrue ? 0.25 : 0.5), "bright reads " + describe (bright));
            };
    }

    // getState into an awkward stream: kResultOk and the whole state, or kResultFalse.
    Body saveThrough (AwkwardStream::Behaviour behaviour, tresult expected)
    {
        return [=] (HostedPlugin& plugin, CaseReport& report)
        {
            plugin.setState (brightState (0.25));
            AwkwardStream stream (behaviour);
            const auto result = plugin.getComponent()->getState (&stream);
            report.check (result == expected, "getState returned " + std::to_string (result));
            if (expected == kResultOk)
                report.check (stream.content() == plugin.getState(), "saved " + std::to_string (stream.content().size()) + " bytes of " + std::to_string (plugin.getState().size()));
            };
    }

    // The component's class id, as the factory lists it, and JUCE's private processor interface.
    std::array<char8, 16> componentClass (IPluginFactory& factory)
    {
        PClassInfo info {};
        factory.getClassInfo (0, &info);
        std::array<char8, 16> cid {};
        std::memcpy (cid.data(), info.cid, 16);
        return cid;
    }

    std::array<char8, 16> processorInterface()
    {
        std::array<char8, 16> iid {};
        FUID (0x0101ABAB, 0xABCDEF01, 0x4F737476 /* Ostv */, 0x54766C31 /* Tvl1 */).toTUID (iid.data());
        return iid;
    }

    // Class information by an index other than 0 or 1, in all three forms.
    Body classInfoAt (int32 index)
    {
        return [index] (HostedPlugin& plugin, CaseReport& report)
        {
            auto factory3 = queryVst3Interface<IPluginFactory3> (plugin.getFactory());
            PClassInfo basic {};
            PClassInfo2 extended {};
            PClassInfoW unicode {};
            report.check (factory3 && factory3->getClassInfo (index, &basic) == kInvalidArgument, "basic class information is not refused");
            report.check (factory3 && factory3->getClassInfo2 (index, &extended) == kInvalidArgument, "extended class information is not refused");
            report.check (factory3 && factory3->getClassInfoUnicode (index, &unicode) == kInvalidArgument, "Unicode class information is not refused");
            };
    }

    // createInstance for the component class with the interface id and result given.
    Body createComponent (bool withIid, bool withResult, tresult expected)
    {
        return [=] (HostedPlugin& plugin, CaseReport& report)
        {
            const auto cid = componentClass (*plugin.getFactory());
            const auto processorIid = processorInterface();
            void* obj = &plugin;   // a stale pointer the factory must clear
            const auto result = plugin.getFactory()->createInstance (cid.data(), withIid ? processorIid.data() : nullptr,
                                                                     withResult ? &obj : nullptr);
            report.check (result == expected, "createInstance returned " + std::to_string (result));
            report.check (! withResult || obj == nullptr, "the result pointer was not cleared");
            };
    }

    // A controller call that reports what it returned and what a careful host expects.
    Body controllerCall (std::function<tresult (HostedPlugin&)> call, tresult expected)
    {
        return [=] (HostedPlugin& plugin, CaseReport& report)
        {
            const auto result = call (plugin);
            report.check (result == expected, "returned " + std::to_string (result) + ", not " + std::to_string (expected));
            };
    }

    // One process call with the buses, events and parameter changes given; the output bus,
    // when there is one, is two channels of numSamples.
    struct RawCall
    {
        int32 numSamples = 512;
        int32 numInputs = 0, numOutputs = 1;
        bool inputArray = true, outputArray = true;
    };

    tresult processRaw (HostedPlugin& plugin, const RawCall& call, ParameterChanges* changes = nullptr, EventList* events = nullptr)
    {
        static std::vector<float> left (1 << 16), right (1 << 16);
        float* channels[] = { left.data(), right.data() };
        Vst::AudioBusBuffers buses[2] {};
        for (auto& bus : buses)
        {
            bus.numChannels = 2;
            bus.channelBuffers32 = channels;
        }

        Vst::ProcessData data {};
        data.processMode = Vst::kRealtime;
        data.symbolicSampleSize = Vst::kSample32;
        data.numSamples = call.numSamples;
        data.numInputs = call.numInputs;
        data.inputs = call.inputArray ? buses : nullptr;
        data.numOutputs = call.numOutputs;
        data.outputs = call.outputArray ? buses : nullptr;
        data.inputParameterChanges = changes;
        data.inputEvents = events;
        return plugin.getProcessor()->process (data);
    }

    // A call whose bus array is missing returns and still applies its parameter changes.
    Body missingBusArray (RawCall call)
    {
        return [=] (HostedPlugin& plugin, CaseReport& report)
        {
            plugin.prepare (48000.0, 512);
            ParameterChanges changes;
            changes.add (plugin.parameterId ("Brightness"), 0.75);
            const auto result = processRaw (plugin, call, &changes);
            report.check (result == kResultTrue, "process returned " + std::to_string (result));
            report.check (stateValue (plugin.getState(), "bright") == 0.75, "the parameter change was not applied");
            playsAfterwards (plugin, report);
            };
    }

    // setBusArrangements as given: its result, and the output bus stereo afterwards.
    Body busArrangements (std::vector<Vst::SpeakerArrangement> ins, int32 numIns, bool inArray,
                          std::vector<Vst::SpeakerArrangement> outs, int32 numOuts, bool outArray, tresult expected)
    {
        return [=] (HostedPlugin& plugin, CaseReport& report) mutable
        {
            const auto result = plugin.getProcessor()->setBusArrangements (inArray ? ins.data() : nullptr, numIns,
                                                                           outArray ? outs.data() : nullptr, numOuts);
            Vst::SpeakerArrangement output = 0;
            report.check (result == expected, "setBusArrangements returned " + std::to_string (result));
            report.check (plugin.getProcessor()->getBusArrangement (Vst::kOutput, 0, output) == kResultTrue && output == Vst::SpeakerArr::kStereo,
                          "the output bus is no longer stereo");
            plugin.prepare (48000.0, 512);
            playsAfterwards (plugin, report);
            };
    }

    // A message whose attribute list is missing.
    class MessageWithoutAttributes : public Vst::IMessage
    {
    public:
        FIDString PLUGIN_API getMessageID() override { return "JuceVST3EditController"; }
        void PLUGIN_API setMessageID (FIDString) override { }
        Vst::IAttributeList* PLUGIN_API getAttributes() override { return nullptr; }
        TAVLO_STACK_OBJECT (Vst::IMessage)
    };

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

        // The private data's tree: JUCE's own restores, and one that does not fit is ignored
        // whole. The counts of 2^31 - 1 would loop that often, or allocate that much.
        const std::string hugeCount ("\4\xff\xff\xff\x7f", 5);
        const std::string noChildren (1, '\0');
        add ("PrivateTreeOfJucesOwnRestoresBypass", privateTree (bytesOf (bypassTree (noChildren)), 2));
        add ("PrivateTreeWithAPropertyCountBeyondItsBytesIsIgnored", privateTree (bytesOf (kPrivateTreeType + hugeCount), 3));
        add ("PrivateTreeWithAChildCountBeyondItsBytesIsIgnored", privateTree (bytesOf (kPrivateTreeType + noChildren + hugeCount), 3));
        add ("PrivateTreeWithAnArrayCountBeyondItsBytesIsIgnored",
             privateTree (bytesOf (kPrivateTreeType + std::string ("\1\1Bypass\0\1\6\7", 12) + hugeCount), 3));
        add ("PrivateTreeCutShortIsIgnoredWhole", privateTree (bytesOf (bypassTree ("\1\1")), 3));

        // Streams that move a few bytes at a time, fail midway or cannot seek.
        using Stream = AwkwardStream::Behaviour;
        add ("RestoreFromASizeableStreamInSevenByteReads", restoreThrough (Stream { 7 }, kResultTrue));
        add ("RestoreFromAPlainStreamInSevenByteReads", restoreThrough (Stream { 7, INT64_MAX, false, false }, kResultTrue));
        add ("RestoreFromASizeableStreamThatFailsMidwayRestoresNothing", restoreThrough (Stream { 7, 40 }, kResultFalse));
        add ("RestoreFromAPlainStreamThatFailsMidwayRestoresNothing", restoreThrough (Stream { INT32_MAX, 40, false, false }, kResultFalse));
        add ("RestoreFromAStreamThatCannotSeekRestoresNothing", restoreThrough (Stream { INT32_MAX, INT64_MAX, true }, kResultFalse));
        add ("SaveIntoAStreamOfSevenByteWrites", saveThrough (Stream { 7 }, kResultOk));
        add ("SaveIntoAStreamThatFailsMidwayFails", saveThrough (Stream { 7, 100 }, kResultFalse));
        add ("SaveIntoAStreamThatTakesNothingFails", saveThrough (Stream { 0 }, kResultFalse));

        // The factory: one object of its own for every call, and refusals.
        add ("EveryFactoryIsAnObjectOfItsOwnWithOneReference", [] (HostedPlugin& plugin, CaseReport& report)
             {
                 IPluginFactory* first = childModule->getFactory();
                 IPluginFactory* second = childModule->getFactory();
                 report.check (first != nullptr && second != nullptr && first != second, "two calls gave the same factory");
                 report.check (first->addRef() == 2 && first->release() == 1, "the first factory's count is not 1");
                 report.check (second->addRef() == 2 && second->release() == 1, "the second factory's count is not 1");
                 report.check (componentClass (*first) == componentClass (*second) && componentClass (*second) == componentClass (*plugin.getFactory()),
                               "the factories list different classes");
                 report.check (second->release() == 0 && first->release() == 0, "a factory outlived its last reference"); });

        for (const int32 index : { 2, 3, -1, 100000, INT32_MIN })
            add ("ClassInformationAtIndex" + std::string (index < 0 ? "Minus" : "") + std::to_string (std::abs ((int64) index)) + "IsInvalid", classInfoAt (index));

        add ("CreateInstanceWithoutAnInterfaceIdIsInvalid", createComponent (false, true, kInvalidArgument));
        add ("CreateInstanceWithoutAResultPointerIsInvalid", createComponent (true, false, kInvalidArgument));
        add ("CreateInstanceForTheProcessorInterfaceCreatesNothing", createComponent (true, true, kNoInterface));

        // The controller's calls out of range.
        // Indexes as a function of the parameter count.
        const std::tuple<const char*, int32 (*) (int32), tresult> infoIndexes[] = {
            { "AtTheCountIsInvalid", [] (int32 count)
              { return count; },
              kInvalidArgument },
            { "AtMinusOneIsInvalid", [] (int32)
              { return -1; },
              kInvalidArgument },
            { "AtTheLargestIndexIsInvalid", [] (int32)
              { return INT32_MAX; },
              kInvalidArgument },
            { "AtTheLastIsThere", [] (int32 count)
              { return count - 1; },
              kResultTrue },
        };
        for (const auto& [name, index, expected] : infoIndexes)
            add (std::string ("ParameterInfo") + name, controllerCall ([index = index] (HostedPlugin& plugin)
                                                                       {
                                                                            Vst::ParameterInfo info {};
                                                                            return plugin.getController()->getParameterInfo (index (plugin.getController()->getParameterCount()), info); },
                                                                       expected));

        const auto assignment = [] (int16 channel, int16 number)
        {
            return [=] (HostedPlugin& plugin)
            {
                auto mapping = queryVst3Interface<Vst::IMidiMapping> (plugin.getController());
                Vst::ParamID id = Vst::kNoParamId;
                const auto result = mapping ? mapping->getMidiControllerAssignment (0, channel, number, id) : kNoInterface;
                return result == kResultTrue && id == Vst::kNoParamId ? kInternalError : result;
                };
        };
        const std::tuple<const char*, int16, int16, tresult> assignments[] = {
            { "Channel1Controller1", 0, 1, kResultTrue },
            { "Channel16Controller129", 15, 129, kResultTrue },
            { "Channel17", 16, 1, kResultFalse },
            { "ChannelMinus1", -1, 1, kResultFalse },
            { "Channel32767", 32767, 1, kResultFalse },
            { "Controller130", 0, 130, kResultFalse },
            { "ControllerMinus1", 0, -1, kResultFalse },
            { "Controller32767", 0, 32767, kResultFalse },
        };
        for (const auto& [name, channel, number, expected] : assignments)
            add (std::string ("MidiControllerAssignment") + name, controllerCall (assignment (channel, number), expected));

        const auto valueByString = [] (const char16_t* text, bool ownParameter, double expected)
        {
            return [=] (HostedPlugin& plugin)
            {
                const auto id = ownParameter ? plugin.parameterId ("Brightness") : controllerParameter (plugin, 1);
                Vst::String128 string {};
                std::copy (text, text + std::char_traits<char16_t>::length (text), string);
                Vst::ParamValue value = -1.0;
                const auto result = plugin.getController()->getParamValueByString (id, string, value);
                return result == kResultTrue && std::abs (value - expected) > 1e-6 ? kInternalError : result;
                };
        };
        // Our parameters' ranges clamp an infinity to their ends; JUCE's controller
        // parameters take the number as it is.
        const std::tuple<const char*, const char16_t*, bool, tresult, double> texts[] = {
            { "NaNForAParameter", u"nan", true, kResultFalse, 0.0 },
            { "InfinityForAParameterIsItsEnd", u"inf", true, kResultTrue, 1.0 },
            { "MinusInfinityForAParameterIsItsStart", u"-inf", true, kResultTrue, 0.0 },
            { "NaNForAController", u"nan", false, kResultFalse, 0.0 },
            { "InfinityForAController", u"inf", false, kResultFalse, 0.0 },
            { "MinusInfinityForAController", u"-inf", false, kResultFalse, 0.0 },
            { "ANumberForAController", u"0.25", false, kResultTrue, 0.25 },
        };
        for (const auto& [name, text, ownParameter, expected, value] : texts)
            add (std::string ("ValueByString") + name, controllerCall (valueByString (text, ownParameter, value), expected));

        // A value that is not finite, sent to a controller's parameter, makes no controller
        // message: "pos" stays where controller 1 set it.
        for (const auto& [valueName, value] : values)
            add (std::string ("Controller") + valueName + "IsDropped", [value = value] (HostedPlugin& plugin, CaseReport& report)
                 {
                     plugin.prepare (48000.0, 512);
                     const auto id = controllerParameter (plugin, 1);
                     const auto posAfter = [&] (double v)
                     {
                         ParameterChanges changes;
                         changes.add (id, v);
                         plugin.process (512, &changes);
                         // The processor publishes a controller's move on its timer.
                         for (int wait = 0; wait < 100; ++wait)
                         {
                             plugin.process (512);
                             std::this_thread::sleep_for (std::chrono::milliseconds (10));
                         }
                         return stateValue (plugin.getState(), "pos");
                     };
                     const double set = posAfter (1.0);
                     const double after = posAfter (value);
                     report.check (after == set, "pos moved from " + describe (set) + " to " + describe (after));
                     playsAfterwards (plugin, report); });

        // Process calls with a bus array missing: a flush, a call, a call longer than announced.
        const std::pair<const char*, int32> lengths[] = { { "Flush", 0 }, { "Call", 512 }, { "LongCall", 4096 } };
        for (const auto& [lengthName, length] : lengths)
        {
            add (std::string (lengthName) + "WithoutItsOutputArray", missingBusArray ({ length, 0, 1, true, false }));
            add (std::string (lengthName) + "WithoutItsInputArray", missingBusArray ({ length, 1, 1, false, true }));
        }

        // A data (SysEx) event of a size that does not fit an int is dropped; one that fits is taken.
        const std::pair<const char*, uint32> sysExSizes[] = { { "OfTheLargestSize", 0xffffffffu }, { "OfTwoToThe31", 0x80000000u }, { "OfFourBytes", 4 } };
        for (const auto& [name, size] : sysExSizes)
            add (std::string ("SysEx") + name, [size = size] (HostedPlugin& plugin, CaseReport& report)
                 {
                     plugin.prepare (48000.0, 512);
                     static const uint8 bytes[] = { 0x7d, 1, 2, 3 };
                     Vst::Event e {};
                     e.type = Vst::Event::kDataEvent;
                     e.data.type = Vst::DataEvent::kMidiSysEx;
                     e.data.size = size;
                     e.data.bytes = bytes;
                     EventList events;
                     events.addEvent (e);
                     const auto result = processRaw (plugin, {}, nullptr, &events);
                     report.check (result == kResultTrue, "process returned " + std::to_string (result));
                     playsAfterwards (plugin, report); });

        // Bus arrangements that cannot be applied are never a success.
        using Arrangements = std::vector<Vst::SpeakerArrangement>;
        const Arrangements stereo { Vst::SpeakerArr::kStereo }, twoStereo { Vst::SpeakerArr::kStereo, Vst::SpeakerArr::kStereo };
        add ("BusArrangementOfOneStereoOutput", busArrangements ({}, 0, true, stereo, 1, true, kResultTrue));
        add ("BusArrangementWithoutItsOutputArray", busArrangements ({}, 0, true, stereo, 1, false, kInvalidArgument));
        add ("BusArrangementWithoutItsInputArray", busArrangements (stereo, 1, false, stereo, 1, true, kInvalidArgument));
        add ("BusArrangementWithANegativeCount", busArrangements ({}, -1, true, stereo, 1, true, kInvalidArgument));
        add ("BusArrangementOfTwoOutputs", busArrangements ({}, 0, true, twoStereo, 2, true, kResultFalse));
        add ("BusArrangementOfAnInput", busArrangements (stereo, 1, true, stereo, 1, true, kResultFalse));
        add ("BusDirectionNeitherInputNorOutputNamesNoBus", [] (HostedPlugin& plugin, CaseReport& report)
             {
                 constexpr auto direction = (Vst::BusDirection) 5;
                 Vst::SpeakerArrangement arrangement = 0;
                 Vst::BusInfo info {};
                 report.check (plugin.getProcessor()->getBusArrangement (direction, 0, arrangement) == kInvalidArgument, "getBusArrangement answered");
                 report.check (plugin.getComponent()->getBusInfo (Vst::kAudio, direction, 0, info) == kInvalidArgument, "getBusInfo answered");
                 report.check (plugin.getComponent()->getBusCount (Vst::kAudio, direction) == 0, "getBusCount counted buses");
                 report.check (plugin.getComponent()->activateBus (Vst::kAudio, direction, 0, true) == kInvalidArgument, "activateBus took it");
                 plugin.prepare (48000.0, 512);
                 playsAfterwards (plugin, report); });

        // setupProcessing while active is refused: the set-up in force stays.
        add ("SetupProcessingWhileActiveIsRefused", [] (HostedPlugin& plugin, CaseReport& report)
             {
                 plugin.prepare (48000.0, 512);
                 const auto latency = plugin.getProcessor()->getLatencySamples();
                 report.check (plugin.setupProcessing (96000.0, 512) == kResultFalse, "setupProcessing while active was taken");
                 report.check (plugin.getProcessor()->getLatencySamples() == latency, "the latency changed");
                 playsAfterwards (plugin, report);
                 plugin.setActive (false);
                 report.check (plugin.setupProcessing (96000.0, 512) == kResultTrue, "setupProcessing while inactive was refused");
                 plugin.setActive (true);
                 playsAfterwards (plugin, report); });

        add ("MessageWithoutAttributesIsIgnored", [] (HostedPlugin& plugin, CaseReport& report)
             {
                 plugin.getComponentPoint()->disconnect (plugin.getControllerPoint());
                 MessageWithoutAttributes message;
                 report.check (plugin.getComponentPoint()->notify (&message) == kResultTrue, "notify did not return kResultTrue");
                 plugin.getComponentPoint()->connect (plugin.getControllerPoint());
                 plugin.prepare (48000.0, 512);
                 playsAfterwards (plugin, report); });

        // Slice borders, the room on: an announced maximum of 64 and calls of 1000, so slices
        // start at multiples of 64 and the last one is 40 long.
        using E = TimedEvent;
        const std::pair<const char*, std::vector<TimedEvent>> borders[] = {
            { "NoteOnAtTheFirstSample", { { E::noteOn, 0, 60 } } },
            { "NoteOnAtASliceBorder", { { E::noteOn, 640, 60 } } },
            { "NoteOnAtTheLastSampleOfALongCall", { { E::noteOn, 999, 60 } } },
            { "NoteOnAtANegativeOffset", { { E::noteOn, -5, 60 } } },
            { "NoteOffAtASliceBorder", { { E::noteOn, 0, 60 }, { E::noteOff, 128, 60 } } },
            { "NoteOffAtTheLastSampleOfALongCall", { { E::noteOn, 0, 60 }, { E::noteOff, 999, 60 } } },
            { "NoteOffAtANegativeOffset", { { E::noteOff, -3, 60 }, { E::noteOn, 0, 60 }, { E::noteOff, 1500, 60 } } },
            { "PedalAtTheFirstSample", { { E::controller, 0, 64 }, { E::noteOn, 0, 60 }, { E::noteOff, 100, 60 } } },
            { "PedalAtASliceBorder", { { E::noteOn, 0, 60 }, { E::controller, 256, 64 }, { E::noteOff, 300, 60 } } },
            { "PedalAtTheLastSampleOfALongCall", { { E::noteOn, 0, 60 }, { E::controller, 999, 64 }, { E::noteOff, 1010, 60 } } },
            { "ControllerAtANegativeOffset", { { E::controller, -3, 1 }, { E::noteOn, 0, 60 } } },
            { "ControllerAtASliceBorder", { { E::noteOn, 0, 60 }, { E::controller, 576, 1, 0.0 }, { E::noteOn, 576, 67 } } },
        };
        for (const auto& [name, events] : borders)
            add (std::string ("LongCallWithTheRoom") + name, longerThanAnnounced (64, 1000, events, kRoomOnKeysDamp));

        // A long call carrying a lot of MIDI: the slices share it out without allocating.
        add ("LongCallWithMuchMidiAllocatesNothing", [] (HostedPlugin& plugin, CaseReport& report)
             {
                 plugin.prepare (48000.0, 64);
                 for (int call = 0; call < 100; ++call)
                 {
                     plugin.process (64);
                     std::this_thread::sleep_for (std::chrono::milliseconds (1));
                 }
                 processRaw (plugin, { 8192 });

                 EventList events;
                 for (int32 i = 0; i < 2000; ++i)
                     i % 2 == 0 ? events.noteOn ((int16) (40 + i % 40), 0.8f, i * 4) : events.noteOff ((int16) (40 + (i - 1) % 40), i * 4);

                 tresult result = kResultFalse;
                 const auto allocations = allocation_counter::countIn ([&]
                                                                       { result = processRaw (plugin, { 8192 }, nullptr, &events); });
                 report.check (result == kResultTrue, "process returned " + std::to_string (result));
                 report.check (allocations == 0, std::to_string (allocations) + " allocations in the call"); });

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
