/*
 * Gives the plug-in a byte vector to write its state into or read it from, through a single
 * position shared by read, write, seek and tell. Reads are clamped to the bytes left, writes grow
 * the vector as needed and seeks are clamped to its current size. content() returns everything
 * written so far, whatever the position.
 */
#pragma once

#include "stack_object.h"

#include <algorithm>
#include <cstring>
#include <vector>

// A host's stream for getState and setState: a byte vector with a read and write position.
class MemoryStream : public Steinberg::IBStream
{
public:
    MemoryStream() = default;
    // Starts at position 0, so the plug-in reads the given bytes from their beginning.
    explicit MemoryStream (std::vector<char> content) : bytes (std::move (content)) { }

    Steinberg::tresult PLUGIN_API read (void* buffer, Steinberg::int32 numBytes, Steinberg::int32* numBytesRead) override
    {
        // Clamped to the bytes left; with 10 bytes and position 8, a request for 5 reads 2, and at
        // the end it reads 0 and still returns kResultOk.
        const auto count = (size_t) std::clamp<Steinberg::int64> (numBytes, 0, (Steinberg::int64) bytes.size() - position);
        if (count > 0)
            std::memcpy (buffer, bytes.data() + position, count);
        position += (Steinberg::int64) count;

        if (numBytesRead != nullptr)
            *numBytesRead = (Steinberg::int32) count;

        return Steinberg::kResultOk;
    }

    Steinberg::tresult PLUGIN_API write (void* buffer, Steinberg::int32 numBytes, Steinberg::int32* numBytesWritten) override
    {
        if (numBytes < 0)
            return Steinberg::kInvalidArgument;

        const auto end = (size_t) position + (size_t) numBytes;
        // Grows only; writing inside existing content overwrites it in place.
        bytes.resize (std::max (bytes.size(), end));
        if (numBytes > 0)
            std::memcpy (bytes.data() + position, buffer, (size_t) numBytes);
        position = (Steinberg::int64) end;

        if (numBytesWritten != nullptr)
            *numBytesWritten = numBytes;

        return Steinberg::kResultOk;
    }

    Steinberg::tresult PLUGIN_API seek (Steinberg::int64 pos, Steinberg::int32 mode, Steinberg::int64* result) override
    {
        // Any mode other than current or end counts from the start.
        const Steinberg::int64 base = mode == kIBSeekCur ? position : mode == kIBSeekEnd ? (Steinberg::int64) bytes.size()
                                                                                         : 0;
        // Clamped to [0, size], so a seek never moves past the data and a later write continues
        // from inside it.
        position = std::clamp<Steinberg::int64> (base + pos, 0, (Steinberg::int64) bytes.size());

        if (result != nullptr)
            *result = position;

        return Steinberg::kResultOk;
    }

    Steinberg::tresult PLUGIN_API tell (Steinberg::int64* pos) override
    {
        if (pos != nullptr)
            *pos = position;

        return Steinberg::kResultOk;
    }

    TAVLO_STACK_OBJECT (Steinberg::IBStream)

    const std::vector<char>& content() const { return bytes; }

private:
    std::vector<char> bytes;
    Steinberg::int64 position = 0;
};
