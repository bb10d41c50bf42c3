/*
 * Collects the parameter changes for one process call as one queue per parameter id, each keeping
 * its points in the order they were added. add() finds the id's existing queue through
 * addParameterData or appends a new one, then appends the point, so two values for one id give one
 * queue with two points. The plug-in reads them back through getParameterCount, getParameterData
 * and getPoint.
 */
#pragma once

#include "stack_object.h"

#include <deque>
#include <utility>
#include <vector>

// The parameter changes a host hands to one process call: one queue per parameter,
// each with its points in the order added.
class ParameterChanges : public Steinberg::Vst::IParameterChanges
{
public:
    class Queue final : public Steinberg::Vst::IParamValueQueue
    {
    public:
        explicit Queue (Steinberg::Vst::ParamID idIn) : id (idIn) { }

        Steinberg::Vst::ParamID PLUGIN_API getParameterId() override { return id; }
        Steinberg::int32 PLUGIN_API getPointCount() override { return (Steinberg::int32) points.size(); }

        // kInvalidArgument for any index outside [0, getPointCount()), leaving the out-values
        // untouched.
        Steinberg::tresult PLUGIN_API getPoint (Steinberg::int32 index, Steinberg::int32& sampleOffset, Steinberg::Vst::ParamValue& value) override
        {
            if (index < 0 || index >= getPointCount())
                return Steinberg::kInvalidArgument;

            sampleOffset = points[(size_t) index].first;
            value = points[(size_t) index].second;
            return Steinberg::kResultTrue;
        }

        Steinberg::tresult PLUGIN_API addPoint (Steinberg::int32 sampleOffset, Steinberg::Vst::ParamValue value, Steinberg::int32& index) override
        {
            // Points are appended without sorting by sampleOffset; the caller supplies them in
            // order.
            index = getPointCount();
            points.emplace_back (sampleOffset, value);
            return Steinberg::kResultTrue;
        }

        TAVLO_STACK_OBJECT (Steinberg::Vst::IParamValueQueue)

    private:
        Steinberg::Vst::ParamID id;
        std::vector<std::pair<Steinberg::int32, Steinberg::Vst::ParamValue>> points;
    };

    // One point for one parameter.
    ParameterChanges& add (Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue value, Steinberg::int32 sampleOffset = 0)
    {
        Steinberg::int32 index = 0;
        // The index addParameterData reports is overwritten by addPoint with the point's index,
        // which the caller never reads.
        addParameterData (id, index)->addPoint (sampleOffset, value, index);
        return *this;
    }

    Steinberg::int32 PLUGIN_API getParameterCount() override { return (Steinberg::int32) queues.size(); }

    Steinberg::Vst::IParamValueQueue* PLUGIN_API getParameterData (Steinberg::int32 index) override
    {
        // nullptr for an out-of-range index instead of an error code.
        return index >= 0 && index < getParameterCount() ? &queues[(size_t) index] : nullptr;
    }

    Steinberg::Vst::IParamValueQueue* PLUGIN_API addParameterData (const Steinberg::Vst::ParamID& id, Steinberg::int32& index) override
    {
        for (size_t i = 0; i < queues.size(); ++i)
        {
            // An id added again reuses its queue, so the parameter count counts distinct ids.
            if (queues[i].getParameterId() == id)
            {
                index = (Steinberg::int32) i;
                return &queues[i];
            }
        }

        index = getParameterCount();
        // A new id's index is the count before the append, so it equals its position in queues.
        return &queues.emplace_back (id);
    }

    TAVLO_STACK_OBJECT (Steinberg::Vst::IParameterChanges)

private:
    std::deque<Queue> queues;   // stable addresses for the plug-in
};
