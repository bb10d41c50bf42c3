#pragma once

// Ends the helper soon after the plug-in closes its end of the socket, whatever the main
// thread is busy with: starting GTK and WebKit takes a second or more, during which the
// main loop reads nothing, and tearing WebKit down can take as long again.

namespace webhost
{

    // True when the peer has hung up already. Never blocks.
    bool peerHasClosed (int fd);

    // Starts a thread that waits for the peer to hang up on fd, gives the main thread graceMs
    // to end by itself, then ends the process with exitStatus. Touches nothing of GTK's.
    void exitSoonAfterPeerCloses (int fd, int graceMs, int exitStatus);

}   // namespace webhost
