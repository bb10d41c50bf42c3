// The editor's side of the page: the files it serves and the messages it exchanges.
// No display is needed: the view looks for the page host beside the program, and the
// build keeps it away from the unit tests, so none starts; the view's event tap shows
// what the editor would have sent to the page.
#include "editor/TavloEditor.h"
#include "ProcessorTestAccess.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using tavlo_test::inside;

namespace
{
    // A request path, the file name it should be served as, and that file's MIME type.
    struct ResourceCase
    {
        const char* path;
        const char* expectedName;   // nullptr: no resource
        const char* mimeType;
    };

    // Reads the page file from the source tree, so served bytes are compared with the files on
    // disk.
    juce::String fileText (const char* relativePath)
    {
        return juce::File (TAVLO_SOURCE_DIR).getChildFile (relativePath).loadFileAsString();
    }

    // Any name not listed falls through to ui.js, so callers pass only one of the six page file
    // names.
    const char* webPathOf (const juce::String& name)
    {
        if (name == "index.html")
            return "web/index.html";
        if (name == "style.css")
            return "web/style.css";
        if (name == "bridge.js")
            return "web/bridge.js";
        if (name == "table.js")
            return "web/js/table.js";
        if (name == "core.js")
            return "web/js/core.js";
        return "web/js/ui.js";
    }
}

TEST (PageResources, ServedByLastSegmentBeforeTheQuery)
{
    // The name is the last segment before any '?'. "/js/" and "" have an empty last segment, so
    // they get index.html. The directory part is ignored, as "/anything/table.js" shows. A slash
    // inside the query does not count. Names match exactly and case-sensitively, so "/Index.html"
    // and "/style.css.map" get nothing.
    const ResourceCase cases[] = {
        { "/", "index.html", "text/html" },
        { "/index.html", "index.html", "text/html" },
        { "/index.html?x=1", "index.html", "text/html" },
        { "/js/", "index.html", "text/html" },
        { "/style.css", "style.css", "text/css" },
        { "/bridge.js", "bridge.js", "text/javascript" },
        { "/js/table.js", "table.js", "text/javascript" },
        { "/table.js", "table.js", "text/javascript" },
        { "/anything/table.js", "table.js", "text/javascript" },
        { "/js/core.js", "core.js", "text/javascript" },
        { "/ui.js?a=/b", "ui.js", "text/javascript" },
        { "/Index.html", nullptr, nullptr },
        { "/favicon.ico", nullptr, nullptr },
        { "/style.css.map", nullptr, nullptr },
        { "", "index.html", "text/html" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        const auto resource = TavloEditor::serveResource (c.path);

        if (c.expectedName == nullptr)
        {
            EXPECT_FALSE (resource.has_value());
            continue;
        }

        ASSERT_TRUE (resource.has_value());
        EXPECT_EQ (resource->mimeType, juce::String (c.mimeType));

        // Exactly the file's bytes: no terminating zero, nothing cut.
        const auto expected = fileText (webPathOf (c.expectedName));
        // Sizes are asserted first, so the text comparison and data.back() below run only on a
        // buffer of the expected length.
        ASSERT_EQ (resource->data.size(), (size_t) expected.getNumBytesAsUTF8());
        EXPECT_EQ (juce::String::fromUTF8 (reinterpret_cast<const char*> (resource->data.data()),
                                           (int) resource->data.size()),
                   expected);
        EXPECT_NE (resource->data.back(), std::byte { 0 });
    }
}

TEST (PageResources, EveryRequestGetsAFreshCopy)
{
    // Changes the first byte of one response. The next request must still start with index.html's
    // own '<', which shows that responses share no buffer.
    auto first = TavloEditor::serveResource ("/");
    first->data[0] = std::byte { 'X' };
    const auto second = TavloEditor::serveResource ("/");
    EXPECT_EQ (second->data[0], std::byte { '<' });
}

TEST (PageResources, RawPathsOutsidePrintableAsciiGetNothing)
{
    struct RawCase
    {
        std::string bytes;
        const char* expectedName;   // nullptr: no resource
    };

    // Percent escapes and slashes in a query are printable ASCII, so they pass. Any byte at 0x80
    // or above, NUL, DEL or a newline anywhere in the path gives nothing, even when the rest names
    // a page file. The length constructors keep the embedded NULs, which a plain literal would end
    // at.
    const RawCase cases[] = {
        { "/", "index.html" },
        { "/js/table.js?v=%C3%A9", "table.js" },
        { "/ui.js?a=/b", "ui.js" },
        { "/\xff\xff/", nullptr },
        { std::string ("/\xc0\x80", 3) + std::string (32, 'A'), nullptr },
        { std::string ("/index.html\0", 12), nullptr },
        { std::string ("/\0/core.js", 10), nullptr },
        { "/\xc3\xa9/", nullptr },
        { "/\x7f/style.css", nullptr },
        { "/js/\n", nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::PrintToString (c.bytes));
        const auto resource = TavloEditor::serveRawPath (c.bytes);
        ASSERT_EQ (resource.has_value(), c.expectedName != nullptr);

        if (resource)
        {
            // Only sizes are compared here; the byte-for-byte check is in
            // ServedByLastSegmentBeforeTheQuery.
            EXPECT_EQ ((size_t) resource->data.size(),
                       (size_t) fileText (webPathOf (c.expectedName)).getNumBytesAsUTF8());
        }
    }

    // A juce::String with text beyond ASCII goes the same way.
    EXPECT_FALSE (TavloEditor::serveResource (juce::String (juce::CharPointer_UTF8 ("/\xc3\xa9/"))).has_value());
}

class EditorFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        processor = std::make_unique<TavloProcessor>();
        editor = std::make_unique<TavloEditor> (*processor);
        // Records only what goes out on "fromPlugin". Each message is written to JSON text and
        // parsed back, so sent holds what the page would receive, not the var the editor built.
        editor->browser.setEventTap ([this] (const juce::Identifier& id, const juce::var& message)
                                     {
            if (id.toString() == "fromPlugin")
                sent.push_back (juce::JSON::parse (juce::JSON::toString (message, true))); });
    }

    // The editor is destroyed first because it was built on the processor.
    void TearDown() override
    {
        editor.reset();
        processor.reset();
    }

    // Parses the text and hands the result to the editor. Text that is not JSON parses to a void
    // var, which then reaches the editor as a message.
    void page (const juce::String& json) { editor->handlePageMessage (juce::JSON::parse (json)); }

    // Empties the queue, so each call sees only the events queued since the last one.
    std::vector<UiEvent> drainQueue() { return inside (*processor).takeUiEvents(); }

    std::vector<juce::String> sentTypes() const
    {
        std::vector<juce::String> types;
        for (const auto& m : sent)
            types.push_back (m["t"].toString());
        return types;
    }

    float value (int index) const { return processor->rawValues[index]->load(); }

    std::unique_ptr<TavloProcessor> processor;
    std::unique_ptr<TavloEditor> editor;
    std::vector<juce::var> sent;
};

TEST_F (EditorFixture, StartsAsANewWindow)
{
    EXPECT_EQ (editor->getWidth(), 1280);
    EXPECT_EQ (editor->getHeight(), 720);
    // The browser fills the editor at the default size and again after a resize within the limits.
    EXPECT_EQ (editor->browser.getBounds(), editor->getLocalBounds());
    EXPECT_FALSE (editor->pageReady);
    EXPECT_EQ (editor->lastStateVersion, 0);

    auto* constrainer = editor->getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    EXPECT_EQ (constrainer->getMinimumWidth(), 900);
    EXPECT_EQ (constrainer->getMinimumHeight(), 640);
    EXPECT_EQ (constrainer->getMaximumWidth(), 2800);
    EXPECT_EQ (constrainer->getMaximumHeight(), 1900);

    editor->setSize (1600, 1000);
    EXPECT_EQ (editor->browser.getBounds(), editor->getLocalBounds());
}

TEST_F (EditorFixture, InitialisationSaysWhetherItRunsInAHost)
{
    // Tests run outside any wrapper, which counts as a host.
    EXPECT_EQ (processor->wrapperType, juce::AudioProcessor::wrapperType_Undefined);
    // Reads the first element of "inDaw". It is true here because wrapperType_Undefined counts as
    // a host.
    EXPECT_TRUE (editor->browser.getOptions().getInitialisationData()["inDaw"][0]);
}

TEST_F (EditorFixture, NothingGoesToThePageBeforeReady)
{
    processor->parameterPointers[Param::vol]->setValueNotifyingHost (0.2f);
    editor->timerCallback();
    editor->timerCallback();
    // A parameter change and two timer ticks before "ready" send nothing at all.
    EXPECT_TRUE (sent.empty());

    page (R"({"t":"ready"})");
    ASSERT_EQ (sentTypes(), (std::vector<juce::String> { "state" }));

    // The state lists the sixteen ids in table order with their values.
    auto* p = sent[0]["p"].getDynamicObject();
    ASSERT_NE (p, nullptr);
    const auto& props = p->getProperties();
    // One property per parameter, in kParameterSpecs order. Values are compared as floats because
    // the processor stores floats.
    ASSERT_EQ (props.size(), Param::count);

    for (int i = 0; i < Param::count; ++i)
    {
        EXPECT_EQ (props.getName (i).toString(), juce::String (kParameterSpecs[i].id));
        EXPECT_FLOAT_EQ ((float) (double) props.getValueAt (i), value (i));
    }

    // Sending the state records its version, so the next timer call only ticks.
    editor->timerCallback();
    EXPECT_EQ (sentTypes(), (std::vector<juce::String> { "state", "tick" }));
}

TEST_F (EditorFixture, PageSetsAreNotEchoedButHostChangesAre)
{
    page (R"({"t":"ready"})");
    sent.clear();

    page (R"({"t":"set","k":"vol","v":0.25})");
    EXPECT_FLOAT_EQ (value (Param::vol), 0.25f);
    editor->timerCallback();
    // A set from the page records the new version, so the page does not get its own change back as
    // a state.
    EXPECT_EQ (sentTypes(), (std::vector<juce::String> { "tick" }));

    processor->parameterPointers[Param::wet]->setValueNotifyingHost (0.9f);
    editor->timerCallback();
    // A host change moves the version past the recorded one, so a state goes out before the tick.
    // The list grows because sent was not cleared.
    EXPECT_EQ (sentTypes(), (std::vector<juce::String> { "tick", "state", "tick" }));
}

TEST_F (EditorFixture, SetClampsSnapsAndIgnoresUnknownIds)
{
    page (R"({"t":"set","k":"damp","v":0.7})");
    // damp is a switch, so 0.7 snaps to 1.
    EXPECT_EQ (value (Param::damp), 1.0f);

    page (R"({"t":"set","k":"tuneA","v":500})");
    // 500 is above tuneA's range and clamps to its top, 466.
    EXPECT_FLOAT_EQ (value (Param::tuneA), 466.0f);

    // An unknown or missing id touches nothing but still records the current version.
    processor->parameterPointers[Param::vol]->setValueNotifyingHost (0.1f);
    const int version = processor->stateVersion.load();
    std::vector<float> before;
    for (int i = 0; i < Param::count; ++i)
        before.push_back (value (i));

    page (R"({"t":"set","k":"nope","v":1})");
    EXPECT_EQ (editor->lastStateVersion, version);
    // A set with neither id nor value must also leave every parameter as it was.
    page (R"({"t":"set"})");

    for (int i = 0; i < Param::count; ++i)
        EXPECT_EQ (value (i), before[(size_t) i]) << kParameterSpecs[i].id;
}

TEST_F (EditorFixture, PlayingMessagesAreQueuedAsTheyCame)
{
    struct Case
    {
        const char* json;
        int type;
        int data;
        float value;
    };
    // Missing fields read as zero. Each value goes into the event's float, so true becomes 1.0,
    // and the note number goes into data.
    const Case cases[] = {
        { R"({"t":"on","n":30,"v":0.5})", UiEvent::noteOn, 30, 0.5f },
        { R"({"t":"on"})", UiEvent::noteOn, 0, 0.0f },
        { R"({"t":"off","n":61})", UiEvent::noteOff, 61, 0.0f },
        { R"({"t":"cc","v":3})", UiEvent::cc, 0, 3.0f },
        { R"({"t":"at","v":0.25})", UiEvent::at, 0, 0.25f },
        { R"({"t":"bend","v":-1})", UiEvent::bend, 0, -1.0f },
        { R"({"t":"sus","v":true})", UiEvent::sustain, 0, 1.0f },
        { R"({"t":"sus","v":false})", UiEvent::sustain, 0, 0.0f },
        { R"({"t":"sus"})", UiEvent::sustain, 0, 0.0f },
        { R"({"t":"panic"})", UiEvent::panic, 0, 0.0f },
    };

    const int version = processor->stateVersion.load();

    for (const auto& c : cases)
        page (c.json);

    const auto events = drainQueue();
    // One event per message, in the order the messages were sent.
    ASSERT_EQ (events.size(), std::size (cases));

    for (size_t i = 0; i < events.size(); ++i)
    {
        SCOPED_TRACE (cases[i].json);
        EXPECT_EQ (events[i].type, cases[i].type);
        EXPECT_EQ (events[i].data, cases[i].data);
        EXPECT_EQ (events[i].value, cases[i].value);
    }

    // "sus" and the rest change no parameter.
    EXPECT_EQ (processor->stateVersion.load(), version);
}

TEST_F (EditorFixture, UnknownAndMalformedMessagesAreIgnored)
{
    // "Ready" differs in case. The others are an empty type, no type, non-object JSON and text
    // that is not JSON. None of them marks the page ready, queues an event or sends anything.
    for (const char* json : { R"({"t":"Ready"})", R"({"t":""})", R"({})", R"([1,2])", R"("ready")", R"(42)", "not json" })
        page (json);

    EXPECT_FALSE (editor->pageReady);
    EXPECT_TRUE (drainQueue().empty());
    EXPECT_TRUE (sent.empty());
}

TEST_F (EditorFixture, TickCarriesLevelRateLoadAndTheWaveOldestFirst)
{
    page (R"({"t":"ready"})");
    sent.clear();

    processor->outputPeak = 0.5f;
    processor->cpuLoad = 0.125f;
    // vizValues[3] is set, yet the tick's slot 3 is expected to hold cpuLoad's 0.125. Slot 10 is
    // expected to carry vizValues[10] as it is.
    processor->vizValues[3] = 99.0f;
    processor->vizValues[10] = 0.75f;

    // Each ring slot holds its own index, so each wave entry shows which slot it came from.
    for (int i = 0; i < TavloProcessor::kWaveSize; ++i)
        processor->waveRing[i] = (float) i;

    processor->waveWritePos = 100;

    editor->timerCallback();
    ASSERT_EQ (sent.size(), 1u);
    auto tick = sent[0];

    auto* props = tick.getDynamicObject();
    ASSERT_NE (props, nullptr);
    const char* order[] = { "t", "level", "rate", "viz", "wave" };
    ASSERT_EQ (props->getProperties().size(), 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (props->getProperties().getName (i).toString(), juce::String (order[i]));

    EXPECT_DOUBLE_EQ ((double) tick["level"], 0.5);
    EXPECT_DOUBLE_EQ ((double) tick["rate"], 48000.0);   // no rate given yet
    ASSERT_EQ (tick["viz"].size(), 57);
    EXPECT_DOUBLE_EQ ((double) tick["viz"][3], 0.125);
    EXPECT_DOUBLE_EQ ((double) tick["viz"][10], 0.75);
    ASSERT_EQ (tick["wave"].size(), 2048);
    EXPECT_DOUBLE_EQ ((double) tick["wave"][0], 100.0);
    // With the write position at 100, the 2048 samples sent run from slot 100, the oldest, round
    // to slot 99, the newest.
    EXPECT_DOUBLE_EQ ((double) tick["wave"][2047], 99.0);

    // The peak was taken: the next tick starts from 0.
    EXPECT_EQ (processor->outputPeak.load(), 0.0f);
}

TEST_F (EditorFixture, PeakIsKeptWhileThePageIsNotReady)
{
    processor->outputPeak = 0.8f;
    editor->timerCallback();
    // Without a ready page the peak is left in place, so no level is lost before the first tick.
    EXPECT_EQ (processor->outputPeak.load(), 0.8f);
}

TEST_F (EditorFixture, CopySurvivesWithoutADisplay)
{
    page (R"({"t":"copy","text":"Tavlo settings"})");
    // Without a display the clipboard may hold nothing; the call must survive either way.
    SUCCEED();
}

// The fields read as JUCE's var conversions read them: `v` with toDouble, `n` with
// toInt and the `v` of "sus" with toBool. Only a value that is no finite number drops
// its message; any note is queued, saturated into the int range.
TEST_F (EditorFixture, PlayingFieldsReadAsJuceReadsThem)
{
    constexpr int intMax = std::numeric_limits<int>::max();
    constexpr int intMin = std::numeric_limits<int>::min();

    struct Case
    {
        const char* json;
        bool queued;
        int data;
        float value;
    };
    // " 0.5 and more" reads its leading number, and "loud" reads 0. 1e300 saturates to float's
    // largest value. Non-finite values drop the message. Integer n keeps its low 32 bits:
    // 3000000000 - 2^32 = -1294967296. Text and double n saturate or truncate: " 61.9" gives 61,
    // 60.7 gives 60 and true gives 1. Any nonzero sus is 1.
    const Case cases[] = {
        { R"({"t":"on","n":60,"v":"0.5"})", true, 60, 0.5f },
        { R"({"t":"on","n":60,"v":" 0.5 and more"})", true, 60, 0.5f },
        { R"({"t":"on","n":60,"v":"loud"})", true, 60, 0.0f },
        { R"({"t":"on","n":60,"v":"1e-4294967356"})", true, 60, 0.0f },
        { R"({"t":"on","n":60,"v":1e300})", true, 60, std::numeric_limits<float>::max() },
        { R"({"t":"on","n":60,"v":"nan"})", false, 0, 0.0f },
        { R"({"t":"on","n":60,"v":"-inf"})", false, 0, 0.0f },
        { R"({"t":"on","n":60,"v":"1e4294967356"})", false, 0, 0.0f },
        { R"({"t":"on","n":60,"v":1e999})", false, 0, 0.0f },
        { R"({"t":"on","n":-1,"v":0.5})", true, -1, 0.5f },
        { R"({"t":"on","n":128,"v":0.5})", true, 128, 0.5f },
        { R"({"t":"on","n":1e10,"v":0.5})", true, intMax, 0.5f },
        { R"({"t":"on","n":"nan","v":0.5})", true, 0, 0.5f },
        { R"({"t":"off","n":-1e300})", true, intMin, 0.0f },
        { R"({"t":"off","n":3000000000})", true, -1294967296, 0.0f },   // an integer keeps its low 32 bits
        { R"({"t":"on","n":4294967356,"v":0.5})", true, 60, 0.5f },
        { R"({"t":"off","n":"99999999999999999999999"})", true, intMax, 0.0f },
        { R"({"t":"off","n":" 61.9"})", true, 61, 0.0f },
        { R"({"t":"off","n":60.7})", true, 60, 0.0f },
        { R"({"t":"off","n":true})", true, 1, 0.0f },
        { R"({"t":"cc","v":"nan"})", false, 0, 0.0f },
        { R"({"t":"bend","v":"-0.5"})", true, 0, -0.5f },
        { R"({"t":"sus","v":"1"})", true, 0, 1.0f },
        { R"({"t":"sus","v":" True "})", true, 0, 1.0f },
        { R"({"t":"sus","v":"yes"})", true, 0, 1.0f },
        { R"({"t":"sus","v":"99999999999999999999"})", true, 0, 1.0f },
        { R"({"t":"sus","v":"0"})", true, 0, 0.0f },
        { R"({"t":"sus","v":"no"})", true, 0, 0.0f },
        { R"({"t":"sus","v":0.25})", true, 0, 1.0f },
    };

    const int version = processor->stateVersion.load();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.json);
        page (c.json);
        const auto events = drainQueue();
        ASSERT_EQ (events.size(), c.queued ? 1u : 0u);

        if (c.queued)
        {
            EXPECT_EQ (events[0].data, c.data);
            EXPECT_EQ (events[0].value, c.value);
        }
    }

    // No playing message, queued or dropped, changes the parameter version.
    EXPECT_EQ (processor->stateVersion.load(), version);
}

TEST_F (EditorFixture, SetValuesReadAsJuceReadsThem)
{
    struct Case
    {
        const char* json;
        int index;
        std::optional<float> expected;   // nothing: the parameter keeps its value
    };
    // "none" reads 0, and huge finite values clamp to tuneA's ends, 466 and 415. Non-finite values
    // leave the parameter alone.
    const Case cases[] = {
        { R"({"t":"set","k":"wet","v":"0.25"})", Param::wet, 0.25f },
        { R"({"t":"set","k":"wet","v":"0.25x"})", Param::wet, 0.25f },
        { R"({"t":"set","k":"wet","v":"none"})", Param::wet, 0.0f },
        { R"({"t":"set","k":"tuneA","v":"99999999999999999999999999999999999999"})", Param::tuneA, 466.0f },
        { R"({"t":"set","k":"tuneA","v":1e300})", Param::tuneA, 466.0f },
        { R"({"t":"set","k":"tuneA","v":"-1e300"})", Param::tuneA, 415.0f },
        { R"({"t":"set","k":"wet","v":"nan"})", Param::wet, std::nullopt },
        { R"({"t":"set","k":"wet","v":"-infinity"})", Param::wet, std::nullopt },
        { R"({"t":"set","k":"size","v":"1e4294967356"})", Param::size, std::nullopt },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.json);
        // Moves the parameter to mid-range first, so an unchanged value differs from one clamped
        // to either end.
        processor->parameterPointers[c.index]->setValueNotifyingHost (0.5f);
        const float before = value (c.index);

        page (c.json);
        EXPECT_FLOAT_EQ (value (c.index), c.expected.value_or (before));
    }
}
