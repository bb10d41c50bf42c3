#pragma once

// Length-prefixed frames exchanged between the plug-in and its page-host helper.
// Plain C++ with no JUCE or GTK, so both ends and the tests share it.
//
// A frame is a 4-byte big-endian length L, then L bytes: one type byte and the body.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace webhost
{

    enum class FrameType : std::uint8_t
    {
        // plug-in to helper
        init = 1,
        navigate = 2,
        unload = 3,
        resourceReply = 4,
        emitEvent = 5,
        quit = 6,
        visibility = 7,

        // helper to plug-in
        windowId = 64,
        resourceRequest = 65,
        pageEvent = 66,
        pageLoaded = 67,
        failure = 68
    };

    // Largest L accepted. A page resource or an event payload is far below this; anything
    // larger means the peer is broken, and the stream cannot be trusted after it.
    constexpr std::uint32_t kMaxFrameBytes = 16u * 1024u * 1024u;
    constexpr std::size_t kFrameHeaderBytes = 4;

    struct Frame
    {
        FrameType type;
        std::string body;
    };

    std::string encodeFrame (FrameType type, std::string_view body);

    // Reassembles frames from arbitrary chunks of the byte stream.
    class FrameDecoder
    {
    public:
        enum class Status
        {
            ok,
            emptyFrame,      // L == 0: no room for the type byte
            oversizedFrame   // L > kMaxFrameBytes
        };

        // Appends received bytes. Ignored once the decoder has failed.
        void feed (const void* data, std::size_t size);

        // The next complete frame, if one has arrived. Returns nothing once failed.
        std::optional<Frame> next();

        bool hasFailed() const noexcept { return status != Status::ok; }
        Status getStatus() const noexcept { return status; }

        // Body bytes of the frame next() would give, or 0 while it is not complete.
        std::size_t nextFrameBytes() const noexcept;

        // Bytes held that do not yet make a complete frame.
        std::size_t bufferedBytes() const noexcept { return buffer.size() - readPos; }

    private:
        std::string buffer;
        std::size_t readPos = 0;
        Status status = Status::ok;

        void compact();
    };

    // Body fields: unsigned integers big-endian, strings as a 4-byte length then the bytes.
    class BodyWriter
    {
    public:
        BodyWriter& u8 (std::uint8_t v);
        BodyWriter& u32 (std::uint32_t v);
        BodyWriter& u64 (std::uint64_t v);
        BodyWriter& str (std::string_view s);

        std::string take() { return std::move (out); }

    private:
        std::string out;
    };

    // Reads fields in order; any read past the end fails and leaves the reader failed.
    class BodyReader
    {
    public:
        explicit BodyReader (std::string_view body) : data (body) { }

        bool u8 (std::uint8_t& v);
        bool u32 (std::uint32_t& v);
        bool u64 (std::uint64_t& v);
        bool str (std::string& s);

        bool atEnd() const noexcept { return ! failed && pos == data.size(); }
        bool ok() const noexcept { return ! failed; }

    private:
        std::string_view data;
        std::size_t pos = 0;
        bool failed = false;

        bool take (std::size_t n, const char*& p);
    };

}   // namespace webhost
