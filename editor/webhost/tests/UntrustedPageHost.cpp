// Stands in for a broken or subverted page host: asks for resources and sends page events
// whose bytes are not valid text, then a well-formed request and event, and last reports
// the replies it was given as one more page event. Ends when the socket closes.

#include "FrameCodec.h"
#include "PageHostMessages.h"
#include "SocketIo.h"

#include <optional>
#include <poll.h>
#include <string>

namespace
{
    using namespace webhost;

    constexpr int kSocketFd = 3;
    constexpr int kWaitMs = 10000;

    FrameDecoder decoder;

    // The next frame of that type, skipping others; nothing once the socket closes.
    std::optional<Frame> receive (FrameType type)
    {
        for (;;)
        {
            while (auto frame = decoder.next())
                if (frame->type == type)
                    return frame;

            pollfd p { kSocketFd, POLLIN, 0 };

            if (::poll (&p, 1, kWaitMs) <= 0)
                return std::nullopt;

            const auto result = readAvailable (kSocketFd, decoder);

            if (result == ReadResult::closed || result == ReadResult::error)
                return std::nullopt;
        }
    }

    void send (FrameType type, const std::string& body)
    {
        sendAll (kSocketFd, encodeFrame (type, body));
    }

    std::string pageEvent (const std::string& payloadJson)
    {
        return encodeText ("{\"eventId\":\"toPlugin\",\"payload\":" + payloadJson + "}");
    }
}

int main()
{
    if (! receive (FrameType::init))
        return 1;

    const std::string paths[] = {
        "/\xff\xff/",
        std::string ("/\xc0\x80", 3) + std::string (32, 'A'),
        "/index.html",
    };

    for (std::uint32_t i = 0; i < std::size (paths); ++i)
        send (FrameType::resourceRequest, encodeResourceRequest ({ i + 1, paths[i] }));

    send (FrameType::pageEvent, pageEvent (std::string ("\"\xc0\x80", 3) + "\""));
    send (FrameType::pageEvent, pageEvent ("\"\xff\xfe\""));
    send (FrameType::pageEvent, pageEvent ("\"well-formed\""));

    std::string replies = "replies";

    for (std::size_t i = 0; i < std::size (paths); ++i)
    {
        const auto frame = receive (FrameType::resourceReply);
        const auto reply = frame ? decodeResourceReply (frame->body) : std::nullopt;

        if (! reply)
            return 1;

        replies += " " + std::to_string (reply->id) + (reply->found ? ":found" : ":missing");
    }

    send (FrameType::pageEvent, pageEvent ("\"" + replies + "\""));

    receive (FrameType::quit);   // or the socket closing
    return 0;
}
