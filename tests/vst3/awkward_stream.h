#pragma once

#include "memory_stream.h"

#include <algorithm>
#include <cstdint>

// A host's stream that is legal but awkward: it moves at most chunk bytes a call, fails
// every call once failAfter bytes have moved, can refuse to seek, and tells its size
// (ISizeableStream) only when sizeable.
class AwkwardStream : public MemoryStream, public Steinberg::ISizeableStream
{
public:
    struct Behaviour
    {
        Steinberg::int32 chunk = INT32_MAX;
        Steinberg::int64 failAfter = INT64_MAX;
        bool seekFails = false;
        bool sizeable = true;
    };

    AwkwardStream (Behaviour b, std::vector<char> content = {}) : MemoryStream (std::move (content)), behaviour (b) { }

    Steinberg::tresult PLUGIN_API read (void* buffer, Steinberg::int32 numBytes, Steinberg::int32* numBytesRead) override
    {
        return moved (numBytesRead, numBytes, [&] (Steinberg::int32 count, Steinberg::int32* done)
                      { return MemoryStream::read (buffer, count, done); });
    }

    Steinberg::tresult PLUGIN_API write (void* buffer, Steinberg::int32 numBytes, Steinberg::int32* numBytesWritten) override
    {
        return moved (numBytesWritten, numBytes, [&] (Steinberg::int32 count, Steinberg::int32* done)
                      { return MemoryStream::write (buffer, count, done); });
    }

    Steinberg::tresult PLUGIN_API seek (Steinberg::int64 pos, Steinberg::int32 mode, Steinberg::int64* result) override
    {
        return behaviour.seekFails ? Steinberg::kResultFalse : MemoryStream::seek (pos, mode, result);
    }

    Steinberg::tresult PLUGIN_API getStreamSize (Steinberg::int64& size) override
    {
        size = (Steinberg::int64) content().size();
        return Steinberg::kResultOk;
    }

    Steinberg::tresult PLUGIN_API setStreamSize (Steinberg::int64) override { return Steinberg::kNotImplemented; }

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** obj) override
    {
        if (behaviour.sizeable && Steinberg::FUnknownPrivate::iidEqual (iid, Steinberg::ISizeableStream::iid))
        {
            *obj = static_cast<Steinberg::ISizeableStream*> (this);
            return Steinberg::kResultOk;
        }

        return MemoryStream::queryInterface (iid, obj);
    }

    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

private:
    // One call moves no more than asked, than the chunk, or than is left before the
    // failure; once the stream has failed, every call fails and moves nothing.
    template <typename Move>
    Steinberg::tresult moved (Steinberg::int32* reported, Steinberg::int32 asked, Move&& move)
    {
        if (reported != nullptr)
            *reported = 0;

        if (totalMoved >= behaviour.failAfter)
            return Steinberg::kResultFalse;

        const auto count = (Steinberg::int32) std::max<Steinberg::int64> (0, std::min ({ (Steinberg::int64) asked, (Steinberg::int64) behaviour.chunk, behaviour.failAfter - totalMoved }));
        Steinberg::int32 done = 0;
        const auto result = move (count, &done);
        totalMoved += done;

        if (reported != nullptr)
            *reported = done;

        return result;
    }

    Behaviour behaviour;
    Steinberg::int64 totalMoved = 0;
};
