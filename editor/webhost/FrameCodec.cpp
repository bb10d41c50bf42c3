/*
 * Encodes frames and body fields as big-endian bytes and decodes them back. encodeFrame and
 * BodyWriter build output with putU32, while FrameDecoder and BodyReader parse with getU32 and
 * keep a read position over their input. FrameDecoder appends fed chunks after discarding consumed
 * bytes, returns frames only once they are whole, and latches a failure status that stops all
 * further decoding.
 */
#include "FrameCodec.h"

namespace webhost
{

    namespace
    {
        void putU32 (std::string& out, std::uint32_t v)
        {
            out.push_back ((char) ((v >> 24) & 0xff));
            out.push_back ((char) ((v >> 16) & 0xff));
            out.push_back ((char) ((v >> 8) & 0xff));
            out.push_back ((char) (v & 0xff));
        }

        std::uint32_t getU32 (const char* p)
        {
            auto b = [p] (int i)
            {
                // Through unsigned char so a byte of 0x80 or above is not sign-extended: 0xff
                // gives 255, not a value with every high bit set.
                return (std::uint32_t) (unsigned char) p[i];
            };
            return (b (0) << 24) | (b (1) << 16) | (b (2) << 8) | b (3);
        }
    }

    std::string encodeFrame (FrameType type, std::string_view body)
    {
        std::string out;
        out.reserve (kFrameHeaderBytes + 1 + body.size());
        // L counts the type byte too: body "abc" gives header 00 00 00 04, then the type, then
        // abc, eight bytes in all.
        putU32 (out, (std::uint32_t) (body.size() + 1));
        out.push_back ((char) type);
        out.append (body.data(), body.size());
        return out;
    }

    //==============================================================================
    void FrameDecoder::feed (const void* data, std::size_t size)
    {
        if (hasFailed() || size == 0)
            return;

        // Consumed bytes are dropped here rather than in next(), so decoding several frames in a
        // row does not shift the buffer each time.
        compact();
        buffer.append (static_cast<const char*> (data), size);
    }

    std::optional<Frame> FrameDecoder::next()
    {
        if (hasFailed() || bufferedBytes() < kFrameHeaderBytes)
            return std::nullopt;

        const auto length = getU32 (buffer.data() + readPos);

        // Once set, no path resets the status, so hasFailed() stays true and feed() and next() do
        // nothing more.
        if (length == 0)
        {
            status = Status::emptyFrame;
            return std::nullopt;
        }

        // Checked before the rest of the frame arrives, so a damaged header fails as soon as its
        // four bytes are in.
        if (length > kMaxFrameBytes)
        {
            status = Status::oversizedFrame;
            return std::nullopt;
        }

        if (bufferedBytes() < kFrameHeaderBytes + length)
            return std::nullopt;

        const auto* start = buffer.data() + readPos + kFrameHeaderBytes;
        // The type byte is not checked against the known FrameType values; callers get whatever
        // arrived.
        Frame frame { (FrameType) (unsigned char) start[0], std::string (start + 1, length - 1) };
        readPos += kFrameHeaderBytes + length;
        return frame;
    }

    std::size_t FrameDecoder::nextFrameBytes() const noexcept
    {
        if (hasFailed() || bufferedBytes() < kFrameHeaderBytes)
            return 0;

        const auto length = getU32 (buffer.data() + readPos);

        if (length == 0 || length > kMaxFrameBytes || bufferedBytes() < kFrameHeaderBytes + length)
            return 0;

        // Minus the type byte, so it equals the body size next() would return.
        return length - 1;
    }

    void FrameDecoder::compact()
    {
        // Drop consumed bytes before growing, so a long stream does not keep its history.
        if (readPos == 0)
            return;

        buffer.erase (0, readPos);
        readPos = 0;
    }

    //==============================================================================
    BodyWriter& BodyWriter::u8 (std::uint8_t v)
    {
        out.push_back ((char) v);
        return *this;
    }

    BodyWriter& BodyWriter::u32 (std::uint32_t v)
    {
        putU32 (out, v);
        return *this;
    }

    BodyWriter& BodyWriter::u64 (std::uint64_t v)
    {
        // High half first, keeping the whole value big-endian.
        putU32 (out, (std::uint32_t) (v >> 32));
        putU32 (out, (std::uint32_t) (v & 0xffffffffu));
        return *this;
    }

    BodyWriter& BodyWriter::str (std::string_view s)
    {
        putU32 (out, (std::uint32_t) s.size());
        out.append (s.data(), s.size());
        return *this;
    }

    //==============================================================================
    bool BodyReader::take (std::size_t n, const char*& p)
    {
        // Written as a subtraction so that a huge n cannot overflow pos + n; pos never exceeds the
        // size. A failed reader fails every later read.
        if (failed || data.size() - pos < n)
        {
            failed = true;
            return false;
        }

        p = data.data() + pos;
        pos += n;
        return true;
    }

    bool BodyReader::u8 (std::uint8_t& v)
    {
        const char* p = nullptr;

        if (! take (1, p))
            return false;

        v = (std::uint8_t) (unsigned char) p[0];
        return true;
    }

    bool BodyReader::u32 (std::uint32_t& v)
    {
        const char* p = nullptr;

        if (! take (4, p))
            return false;

        v = getU32 (p);
        return true;
    }

    bool BodyReader::u64 (std::uint64_t& v)
    {
        const char* p = nullptr;

        if (! take (8, p))
            return false;

        v = ((std::uint64_t) getU32 (p) << 32) | getU32 (p + 4);
        return true;
    }

    bool BodyReader::str (std::string& s)
    {
        std::uint32_t length = 0;
        const char* p = nullptr;

        // A length larger than what remains fails the reader and leaves s unchanged.
        if (! u32 (length) || ! take (length, p))
            return false;

        s.assign (p, length);
        return true;
    }

}   // namespace webhost
