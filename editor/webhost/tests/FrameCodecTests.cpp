/*
 * Tests the frame codec and the body field reader and writer. A frame is a 4-byte big-endian
 * length, counting the type byte, then the type byte and the body. FrameDecoder takes bytes in
 * pieces of any size and hands out whole frames from next(). A bad length stops it for good, with
 * a status telling why. BodyWriter fields read back in the same order through BodyReader, which
 * fails for good once a read overruns.
 */
#include "FrameCodec.h"

#include <gtest/gtest.h>

#include <vector>

using namespace webhost;

namespace
{
    std::string header (std::uint32_t length)
    {
        // Big-endian: for example, 3 gives the bytes 00 00 00 03.
        return { (char) (length >> 24), (char) ((length >> 16) & 0xff), (char) ((length >> 8) & 0xff), (char) (length & 0xff) };
    }

    std::vector<Frame> decodeInChunks (const std::string& stream, std::size_t chunk, FrameDecoder& decoder)
    {
        std::vector<Frame> frames;

        // After each piece is fed, next() is drained, as a socket reader would do; the last piece
        // may be shorter than chunk.
        for (std::size_t pos = 0; pos < stream.size(); pos += chunk)
        {
            decoder.feed (stream.data() + pos, std::min (chunk, stream.size() - pos));

            while (auto f = decoder.next())
                frames.push_back (std::move (*f));
        }

        return frames;
    }
}

TEST (FrameCodec, FramesSurviveAnySplitOfTheStream)
{
    // The explicit length keeps the embedded NUL, so the body is checked as binary with a zero and
    // high bytes.
    const std::string binary ("a\0b\xff\x01", 5);
    const std::vector<Frame> sent { { FrameType::init, "hello" },
                                    { FrameType::emitEvent, "" },
                                    { FrameType::resourceReply, binary },
                                    { FrameType::pageEvent, std::string (70000, 'x') } };
    std::string stream;

    for (auto& f : sent)
        stream += encodeFrame (f.type, f.body);

    // Piece sizes run from one byte to more than the whole stream; the 70000-byte body spans many
    // 4096-byte pieces.
    for (std::size_t chunk : { 1, 2, 3, 4, 5, 7, 4096, 1 << 20 })
    {
        SCOPED_TRACE (chunk);
        FrameDecoder decoder;
        const auto got = decodeInChunks (stream, chunk, decoder);

        ASSERT_EQ (got.size(), sent.size());

        for (std::size_t i = 0; i < sent.size(); ++i)
        {
            EXPECT_EQ (got[i].type, sent[i].type);
            EXPECT_EQ (got[i].body, sent[i].body);
        }

        EXPECT_FALSE (decoder.hasFailed());
        // Nothing is left buffered after the last frame.
        EXPECT_EQ (decoder.bufferedBytes(), 0u);
    }
}

TEST (FrameCodec, EncodedLengthCountsTheTypeByte)
{
    const auto f = encodeFrame (FrameType::quit, "ab");
    // The length 3 is the type byte plus "ab". The literal is split so that "\x06ab" is not read
    // as a single longer hex escape.
    EXPECT_EQ (f, header (3) + "\x06"
                               "ab");
}

TEST (FrameCodec, IncompleteFrameWaitsWithoutFailing)
{
    FrameDecoder decoder;
    const auto f = encodeFrame (FrameType::navigate, "tavlo://app/");
    // Everything but the last byte is fed first.
    decoder.feed (f.data(), f.size() - 1);

    EXPECT_FALSE (decoder.next().has_value());
    EXPECT_FALSE (decoder.hasFailed());

    decoder.feed (f.data() + f.size() - 1, 1);
    auto got = decoder.next();
    ASSERT_TRUE (got.has_value());
    EXPECT_EQ (got->body, "tavlo://app/");
}

TEST (FrameCodec, BadLengthsAreRefusedAndStopTheStream)
{
    struct Case
    {
        const char* name;
        std::uint32_t length;
        FrameDecoder::Status status;
    };
    const Case cases[] = { { "empty", 0, FrameDecoder::Status::emptyFrame },
                           { "one over the limit", kMaxFrameBytes + 1, FrameDecoder::Status::oversizedFrame },
                           { "huge", 0xffffffffu, FrameDecoder::Status::oversizedFrame } };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        FrameDecoder decoder;
        const auto good = encodeFrame (FrameType::quit, "");
        // The stream is a good frame, then the bad header, 16 junk bytes and another good frame.
        const auto stream = good + header (c.length) + std::string (16, 'z') + good;
        decoder.feed (stream.data(), stream.size());

        // The frame before the bad header still arrives; nothing after it does.
        EXPECT_TRUE (decoder.next().has_value());
        EXPECT_FALSE (decoder.next().has_value());
        EXPECT_EQ (decoder.getStatus(), c.status);

        // After a failure, even a well-formed frame fed later is never returned.
        decoder.feed (good.data(), good.size());
        EXPECT_FALSE (decoder.next().has_value());
    }
}

TEST (FrameCodec, LargestLegalLengthIsAcceptedAndAwaited)
{
    FrameDecoder decoder;
    const auto h = header (kMaxFrameBytes);
    // The header alone, at exactly the limit, is accepted, and the decoder waits for its body.
    decoder.feed (h.data(), h.size());

    EXPECT_FALSE (decoder.next().has_value());
    EXPECT_FALSE (decoder.hasFailed());
}

TEST (BodyFields, ReadBackInOrder)
{
    // The empty string checks that a zero-length field round-trips.
    const auto body = BodyWriter().u8 (7).u32 (0xdeadbeef).u64 (0x0123456789abcdefull).str ("").str ("tavlo").take();
    BodyReader r (body);
    std::uint8_t a = 0;
    std::uint32_t b = 0;
    std::uint64_t c = 0;
    // d starts as "x" to show that str overwrites its target.
    std::string d = "x", e;

    ASSERT_TRUE (r.u8 (a) && r.u32 (b) && r.u64 (c) && r.str (d) && r.str (e));
    EXPECT_EQ (a, 7);
    EXPECT_EQ (b, 0xdeadbeefu);
    EXPECT_EQ (c, 0x0123456789abcdefull);
    EXPECT_EQ (d, "");
    EXPECT_EQ (e, "tavlo");
    EXPECT_TRUE (r.atEnd());
}

TEST (BodyFields, StringLongerThanTheBodyFailsAndStaysFailed)
{
    // The length prefix claims 1000 bytes, but only 5 follow.
    const auto body = BodyWriter().u32 (1000).take() + "short";
    BodyReader r (body);
    std::string s;
    std::uint8_t b = 0;

    EXPECT_FALSE (r.str (s));
    // Once failed, the reader refuses every later read, even of bytes that are there.
    EXPECT_FALSE (r.u8 (b));
    EXPECT_FALSE (r.ok());
    EXPECT_FALSE (r.atEnd());
}
