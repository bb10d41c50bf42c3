/*
 * Hosts one plug-in instance through the VST3 interfaces. The constructor finds the audio-effect
 * and controller classes in the factory, creates both, initialises them with the test host and
 * connects their connection points both ways; the first step that fails records a message and
 * leaves the later pointers null. The destructor undoes the same steps in reverse, guarding each
 * on what was reached. Beside the host methods, free helpers pull the XML text and single
 * parameter values out of saved state bytes and build a processor state block from XML.
 */
#include "hosted_plugin.h"

#include "memory_stream.h"
#include "vst3_query.h"

#include <cmath>
#include <cstring>
#include <limits>

using namespace Steinberg;

namespace
{
    // The component's and the controller's class identifiers, as the factory lists them.
    bool findClass (IPluginFactory& factory, const char* category, TUID cid)
    {
        for (int32 i = 0; i < factory.countClasses(); ++i)
        {
            PClassInfo info {};

            if (factory.getClassInfo (i, &info) == kResultOk && std::strcmp (info.category, category) == 0)
            {
                // Takes the first class of the category; later ones are ignored.
                std::memcpy (cid, info.cid, sizeof (TUID));
                return true;
            }
        }

        return false;
    }

    template <class Interface>
    IPtr<Interface> create (IPluginFactory& factory, const TUID cid)
    {
        void* obj = nullptr;

        // owned() adopts the reference createInstance handed back, so no extra addRef is taken.
        if (factory.createInstance (reinterpret_cast<const char8*> (cid), Interface::iid.toTUID(), &obj) == kResultOk && obj != nullptr)
            return owned (static_cast<Interface*> (obj));

        return {};
    }

    template <class Interface>
    IPtr<Interface> query (FUnknown* object)
    {
        return queryVst3Interface<Interface> (object);
    }

    std::string toAscii (const Vst::String128 text)
    {
        std::string result;

        for (int i = 0; i < 128 && text[i] != 0; ++i)
            result += text[i] < 128 ? (char) text[i] : '?';

        return result;
    }
}

//==============================================================================
bool HostedPlugin::Output::guardsIntact() const
{
    for (const auto& channel : channels)
        for (size_t i = (size_t) std::max (0, numSamples); i < channel.size(); ++i)
            if (channel[i] != filler)
                return false;

    return true;
}

bool HostedPlugin::Output::allZero() const
{
    for (const auto& channel : channels)
        for (int i = 0; i < numSamples; ++i)
            if (channel[(size_t) i] != 0.0f)
                return false;

    return true;
}

bool HostedPlugin::Output::allFiniteWithin (float limit) const
{
    for (const auto& channel : channels)
        for (int i = 0; i < numSamples; ++i)
            if (! (std::abs (channel[(size_t) i]) <= limit))
                return false;

    return true;
}

//==============================================================================
HostedPlugin::HostedPlugin (Vst3Module& module)
{
    factory = owned (module.getFactory());
    TUID componentCid {}, controllerCid {};

    if (! factory || ! findClass (*factory, kVstAudioEffectClass, componentCid) || ! findClass (*factory, kVstComponentControllerClass, controllerCid))
    {
        failure = "the factory lists no component and controller";
        return;
    }

    component = create<Vst::IComponent> (*factory, componentCid);
    controller = create<Vst::IEditController> (*factory, controllerCid);
    // The processor is the component's own IAudioProcessor interface, not a separate instance.
    processor = query<Vst::IAudioProcessor> (component);

    if (! component || ! controller || ! processor)
    {
        failure = "the component, its processor or the controller was not created";
        return;
    }

    if (component->initialize (&host) != kResultOk || controller->initialize (&host) != kResultOk)
    {
        failure = "initialize failed";
        return;
    }

    componentPoint = query<Vst::IConnectionPoint> (component);
    controllerPoint = query<Vst::IConnectionPoint> (controller);

    if (! componentPoint || ! controllerPoint || componentPoint->connect (controllerPoint) != kResultOk || controllerPoint->connect (componentPoint) != kResultOk)
        failure = "the component and the controller did not connect";
}

HostedPlugin::~HostedPlugin()
{
    // Processing stops before the component is deactivated, the reverse of setActive(true).
    if (active && processor)
        processor->setProcessing (false);

    if (active && component)
        component->setActive (false);

    // The connections go before terminate, controller side first.
    if (componentPoint && controllerPoint)
    {
        controllerPoint->disconnect (componentPoint);
        componentPoint->disconnect (controllerPoint);
    }

    if (controller)
        controller->terminate();

    if (component)
        component->terminate();
}

void HostedPlugin::activateBuses()
{
    component->activateBus (Vst::kAudio, Vst::kOutput, 0, true);
    component->activateBus (Vst::kEvent, Vst::kInput, 0, true);
}

tresult HostedPlugin::setupProcessing (double sampleRate, int32 maxBlock)
{
    Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, maxBlock, sampleRate };
    return processor->setupProcessing (setup);
}

tresult HostedPlugin::setActive (bool shouldBeActive)
{
    const auto result = component->setActive (shouldBeActive);

    // Only activation touches setProcessing; deactivating here leaves it to the destructor or the
    // caller.
    if (shouldBeActive)
        processor->setProcessing (true);

    // Records the request whatever setActive returned, so the destructor's shutdown follows it.
    active = shouldBeActive;
    return result;
}

tresult HostedPlugin::prepare (double sampleRate, int32 maxBlock)
{
    activateBuses();
    const auto result = setupProcessing (sampleRate, maxBlock);
    // The activation result is not passed on; only setupProcessing's is returned.
    setActive (true);
    return result;
}

HostedPlugin::Output HostedPlugin::process (int32 numSamples, ParameterChanges* changes, EventList* events, float filler)
{
    Output out;
    out.numSamples = numSamples;
    out.filler = filler;
    float* pointers[2];

    for (int c = 0; c < 2; ++c)
    {
        // Each channel holds numSamples plus the guard, all filler; at 512 samples that is 576
        // floats, of which the last 64 must stay filler.
        out.channels[c].assign ((size_t) std::max (0, numSamples) + Output::kGuardSamples, filler);
        pointers[c] = out.channels[c].data();
    }

    Vst::AudioBusBuffers bus {};
    bus.numChannels = 2;
    bus.channelBuffers32 = pointers;

    Vst::ProcessData data {};
    data.processMode = Vst::kRealtime;
    data.symbolicSampleSize = Vst::kSample32;
    data.numSamples = numSamples;
    // One stereo output bus and no input bus; the plug-in gets only parameter changes and events.
    data.numOutputs = 1;
    data.outputs = &bus;
    data.inputParameterChanges = changes;
    data.inputEvents = events;

    processResult = processor->process (data);
    return out;
}

std::vector<char> HostedPlugin::getState()
{
    MemoryStream stream;
    component->getState (&stream);
    return stream.content();
}

tresult HostedPlugin::setState (const std::vector<char>& state)
{
    // Two streams so that each side reads the same bytes from position 0.
    MemoryStream forComponent (state), forController (state);
    const auto result = component->setState (&forComponent);
    controller->setComponentState (&forController);
    return result;
}

Vst::ParamID HostedPlugin::parameterId (const char* title)
{
    // Linear search by display title; the first match wins.
    for (int32 i = 0; i < controller->getParameterCount(); ++i)
    {
        Vst::ParameterInfo info {};

        if (controller->getParameterInfo (i, info) == kResultOk && toAscii (info.title) == title)
            return info.id;
    }

    return Vst::kNoParamId;
}

//==============================================================================
std::string stateText (const std::vector<char>& state)
{
    const std::string bytes (state.begin(), state.end());
    const auto start = bytes.find ("<?xml");

    if (start == std::string::npos)
        return {};

    // The text ends at the first zero byte after its start, or at the end of the bytes when there
    // is none.
    const auto end = bytes.find ('\0', start);
    return bytes.substr (start, end == std::string::npos ? std::string::npos : end - start);
}

double stateValue (const std::vector<char>& state, const char* id)
{
    const auto text = stateText (state);
    // Only the first occurrence of the id is looked at.
    const auto at = text.find ("id=\"" + std::string (id) + "\"");

    if (at == std::string::npos)
        return std::numeric_limits<double>::quiet_NaN();

    const auto tagEnd = text.find ('>', at);
    const auto valueAt = text.find ("value=\"", at);

    // value= must sit inside the same tag; one found past its closing '>' belongs to another
    // element.
    if (valueAt == std::string::npos || valueAt > tagEnd)
        return std::numeric_limits<double>::quiet_NaN();

    // The 7 skips value=" itself; for id="gain" value="0.5" strtod reads 0.5 and stops at the
    // closing quote.
    return std::strtod (text.c_str() + valueAt + 7, nullptr);
}

std::vector<char> processorState (const std::string& xml)
{
    std::vector<char> block { 'V', 'C', '2', '!' };
    const auto length = (uint32) xml.size();

    // The length goes least significant byte first; 300 bytes of XML give 2C 01 00 00. It counts
    // the text only, not the trailing zero byte.
    for (int shift = 0; shift < 32; shift += 8)
        block.push_back ((char) ((length >> shift) & 0xff));

    block.insert (block.end(), xml.begin(), xml.end());
    block.push_back ('\0');
    return block;
}
