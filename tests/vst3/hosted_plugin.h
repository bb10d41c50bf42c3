#pragma once

#include "event_list.h"
#include "parameter_changes.h"
#include "test_host_application.h"
#include "vst3_module.h"

#include <string>
#include <vector>

// One instance of the plug-in driven the way a host drives it, through the VST3
// interfaces only: a component and a controller from the module's factory, initialised
// with a host context of ours and connected to each other.
class HostedPlugin
{
public:
    // What a host gives for the output bus: two channels of numSamples, each followed by
    // guard samples that the plug-in must never touch.
    struct Output
    {
        static constexpr int kGuardSamples = 64;
        std::vector<float> channels[2];
        int numSamples = 0;
        float filler = 0.0f;

        float sample (int channel, int i) const { return channels[channel][(size_t) i]; }
        bool guardsIntact() const;
        bool allZero() const;
        bool allFiniteWithin (float limit) const;
    };

    explicit HostedPlugin (Vst3Module& module);
    ~HostedPlugin();

    HostedPlugin (const HostedPlugin&) = delete;
    HostedPlugin& operator= (const HostedPlugin&) = delete;

    // Empty when the instance is up; otherwise what failed.
    const std::string& error() const { return failure; }

    // The usual bring-up: buses on, set-up for rate and maximum block, active, processing.
    Steinberg::tresult prepare (double sampleRate, Steinberg::int32 maxBlock);
    Steinberg::tresult setupProcessing (double sampleRate, Steinberg::int32 maxBlock);
    Steinberg::tresult setActive (bool active);
    void activateBuses();

    // One process call over numSamples; the output buffers start as filler.
    Output process (Steinberg::int32 numSamples, ParameterChanges* changes = nullptr, EventList* events = nullptr,
                    float filler = 12345.0f);
    Steinberg::tresult lastProcessResult() const { return processResult; }

    std::vector<char> getState();
    // The component takes the state, then the controller, as a host loading a project does.
    Steinberg::tresult setState (const std::vector<char>& state);

    // The controller's id for a parameter's display name; kNoParamId when there is none.
    Steinberg::Vst::ParamID parameterId (const char* title);
    double normalised (Steinberg::Vst::ParamID id) { return controller->getParamNormalized (id); }
    Steinberg::tresult setNormalised (Steinberg::Vst::ParamID id, double value) { return controller->setParamNormalized (id, value); }

    Steinberg::Vst::IComponent* getComponent() const { return component; }
    Steinberg::Vst::IAudioProcessor* getProcessor() const { return processor; }
    Steinberg::Vst::IEditController* getController() const { return controller; }
    Steinberg::IPluginFactory* getFactory() const { return factory; }
    Steinberg::Vst::IConnectionPoint* getComponentPoint() const { return componentPoint; }
    Steinberg::Vst::IConnectionPoint* getControllerPoint() const { return controllerPoint; }

private:
    TestHostApplication host;
    Steinberg::IPtr<Steinberg::IPluginFactory> factory;
    Steinberg::IPtr<Steinberg::Vst::IComponent> component;
    Steinberg::IPtr<Steinberg::Vst::IAudioProcessor> processor;
    Steinberg::IPtr<Steinberg::Vst::IEditController> controller;
    Steinberg::IPtr<Steinberg::Vst::IConnectionPoint> componentPoint, controllerPoint;
    Steinberg::tresult processResult = Steinberg::kResultOk;
    bool active = false;
    std::string failure;
};

// The XML text of a saved state (JUCE's binary wrapper around it, and whatever the VST3
// wrapper adds, stripped) and one parameter's value in it; NaN when it has none.
std::string stateText (const std::vector<char>& state);
double stateValue (const std::vector<char>& state, const char* id);

// A state as the processor saves it ("VC2!", length, text, zero byte).
std::vector<char> processorState (const std::string& xml);
