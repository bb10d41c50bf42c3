// The byte stream from the page-host helper, cut into arbitrary chunks. The frames
// decoded from the chunks are the frames decoded from the whole stream; encoding them
// again gives back exactly the bytes they came from; and every body that one of the
// body decoders accepts encodes back to the same body.
#include "FrameCodec.h"
#include "FuzzEntry.h"
#include "PageHostMessages.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace webhost;

namespace
{
    void check (bool holds, const char* what)
    {
        if (! holds)
        {
            std::fprintf (stderr, "invariant broken: %s\n", what);
            std::abort();
        }
    }

    std::vector<Frame> drain (FrameDecoder& decoder)
    {
        std::vector<Frame> frames;
        while (auto frame = decoder.next())
            frames.push_back (std::move (*frame));
        return frames;
    }

    template <typename Decode, typename Encode>
    void checkRoundTrip (std::string_view body, Decode decode, Encode encode, const char* what)
    {
        if (const auto decoded = decode (body))
            check (encode (*decoded) == body, what);
    }

    void checkBodies (const Frame& frame)
    {
        const std::string_view body = frame.body;
        checkRoundTrip (body, decodeInit, encodeInit, "init body");
        checkRoundTrip (body, decodeResourceRequest, encodeResourceRequest, "resource request body");
        checkRoundTrip (body, decodeResourceReply, encodeResourceReply, "resource reply body");
        checkRoundTrip (body, decodeEmit, encodeEmit, "emit body");
        checkRoundTrip (body, decodeText, encodeText, "text body");
        checkRoundTrip (body, decodeFlag, encodeFlag, "flag body");
        checkRoundTrip (body, decodeWindowId, encodeWindowId, "window id body");
    }
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;

    // The first byte picks the chunk sizes; the rest is the stream.
    const unsigned chunkSeed = data[0];
    const auto* stream = reinterpret_cast<const char*> (data + 1);
    const size_t streamSize = size - 1;

    FrameDecoder whole;
    whole.feed (stream, streamSize);
    const auto expected = drain (whole);

    FrameDecoder chunked;
    std::vector<Frame> frames;
    size_t chunk = 1 + chunkSeed % 7;

    for (size_t pos = 0; pos < streamSize; pos += chunk, chunk = 1 + (chunk * 5 + chunkSeed) % 13)
    {
        chunked.feed (stream + pos, std::min (chunk, streamSize - pos));
        for (auto& frame : drain (chunked))
            frames.push_back (std::move (frame));
    }

    check (frames.size() == expected.size(), "chunked and whole decoding differ in count");
    check (chunked.getStatus() == whole.getStatus(), "chunked and whole decoding differ in status");

    std::string encoded;
    for (size_t i = 0; i < frames.size(); ++i)
    {
        check (frames[i].type == expected[i].type && frames[i].body == expected[i].body, "chunked and whole frames differ");
        check (frames[i].body.size() < kMaxFrameBytes, "frame above the limit");
        encoded += encodeFrame (frames[i].type, frames[i].body);
        checkBodies (frames[i]);
    }

    check (encoded.size() <= streamSize && encoded == std::string (stream, encoded.size()),
           "frames do not encode back to their bytes");
    check (whole.bufferedBytes() == streamSize - encoded.size() || whole.hasFailed(), "bytes lost");
    return 0;
}
