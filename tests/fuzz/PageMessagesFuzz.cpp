// Page events as the page host hands them over: JSON text {eventId, payload}, checked
// and parsed as the web view does, then handled by the editor. After every message the
// parameters are finite and in range; a message that changed a value or queued an
// event is followed by a block whose output is finite and within the ceiling.
#include "FuzzChecks.h"
#include "FuzzEntry.h"

#include "editor/TavloEditor.h"
#include "editor/webhost/JsonLimits.h"
#include "editor/webhost/UntrustedText.h"

#include <cstdlib>
#include <string_view>

using namespace tavlo_fuzz;

namespace
{
    TavloEditor& sharedEditor()
    {
        static auto* const editor = new TavloEditor (sharedProcessor());
        return *editor;
    }

    // What WebPageView does with a page event's text before the editor sees it.
    void deliver (TavloEditor& editor, std::string_view json)
    {
        if (! webhost::isStrictUtf8 (json) || ! webhost::isWithinJsonLimits (json))
            return;

        const auto message = juce::JSON::parse (juce::String::fromUTF8 (json.data(), (int) json.size()));

        if (message.getProperty ("eventId", {}).toString() == "toPlugin")
            editor.handlePageMessage (message.getProperty ("payload", {}));
    }
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // The page host must not start: no display.
    unsetenv ("DISPLAY");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& editor = sharedEditor();
    auto& processor = editor.processorRef;
    const int version = processor.stateVersion.load();

    deliver (editor, std::string_view (reinterpret_cast<const char*> (data), size));
    checkParametersInRange (processor);

    if (processor.stateVersion.load() != version || tavlo_test::inside (processor).uiEventsWaiting() > 0)
        renderAndCheck (processor);

    return 0;
}
