/*
 * Keeps events in insertion order in a vector, without sorting by sampleOffset, and hands them to
 * a plug-in's process call through IEventList. noteOn and noteOff return the list, so a test can
 * chain them to build a sequence.
 */
#pragma once

#include "stack_object.h"

#include <vector>

// The events a host hands to one process call: notes on and off, and whatever else a
// test adds.
class EventList : public Steinberg::Vst::IEventList
{
public:
    EventList& noteOn (Steinberg::int16 pitch, float velocity, Steinberg::int32 sampleOffset)
    {
        Steinberg::Vst::Event e {};
        e.type = Steinberg::Vst::Event::kNoteOnEvent;
        e.sampleOffset = sampleOffset;
        e.noteOn.pitch = pitch;
        e.noteOn.velocity = velocity;
        // A noteId of -1 tells the plug-in the event carries no note ID.
        e.noteOn.noteId = -1;
        events.push_back (e);
        return *this;
    }

    EventList& noteOff (Steinberg::int16 pitch, Steinberg::int32 sampleOffset)
    {
        Steinberg::Vst::Event e {};
        e.type = Steinberg::Vst::Event::kNoteOffEvent;
        e.sampleOffset = sampleOffset;
        e.noteOff.pitch = pitch;
        e.noteOff.noteId = -1;
        events.push_back (e);
        return *this;
    }

    Steinberg::int32 PLUGIN_API getEventCount() override { return (Steinberg::int32) events.size(); }

    Steinberg::tresult PLUGIN_API getEvent (Steinberg::int32 index, Steinberg::Vst::Event& e) override
    {
        // Out-of-range indices, including negative ones, return kInvalidArgument and leave e
        // unchanged.
        if (index < 0 || index >= getEventCount())
            return Steinberg::kInvalidArgument;

        e = events[(size_t) index];
        return Steinberg::kResultOk;
    }

    Steinberg::tresult PLUGIN_API addEvent (Steinberg::Vst::Event& e) override
    {
        events.push_back (e);
        return Steinberg::kResultOk;
    }

    TAVLO_STACK_OBJECT (Steinberg::Vst::IEventList)

private:
    std::vector<Steinberg::Vst::Event> events;
};
