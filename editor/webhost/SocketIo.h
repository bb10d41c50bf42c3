#pragma once

// Small blocking and non-blocking socket helpers shared by both ends of the page host.

#include "FrameCodec.h"

#include <cstddef>
#include <string_view>

namespace webhost
{

    enum class ReadResult
    {
        data,         // bytes were fed to the decoder
        wouldBlock,   // nothing available now
        closed,       // the peer closed its end
        error
    };

    // Reads what is available (never blocks) and feeds it to the decoder.
    ReadResult readAvailable (int fd, FrameDecoder& decoder);

    // Writes everything, waiting for room as needed. Never raises SIGPIPE.
    // Returns false when the peer has gone or the socket failed.
    bool sendAll (int fd, std::string_view data);

    // Writes as much as fits now. Returns the number of bytes written, or -1 when the
    // peer has gone or the socket failed.
    long sendSome (int fd, std::string_view data);

}   // namespace webhost
