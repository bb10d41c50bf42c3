#pragma once

// Plays the plug-in's side against a real helper process in tests: starts it, sends and
// receives frames with time limits, and waits for it to end.

#include "FrameCodec.h"
#include "HelperProcess.h"

#include <optional>
#include <string>
#include <vector>

namespace webhost
{

    class HelperTestPeer
    {
    public:
        // Starts the program with our pid as its expected parent and the given environment.
        HelperTestPeer (const std::string& executable, std::vector<std::string> environment,
                        std::vector<std::string> extraArguments = {});
        ~HelperTestPeer();

        bool started() const noexcept { return process.has_value(); }
        const std::string& startError() const noexcept { return error; }

        bool send (FrameType type, const std::string& body);
        bool sendRaw (const std::string& bytes);

        // The next frame within timeoutMs; nothing on timeout, end of stream or bad framing.
        std::optional<Frame> receive (int timeoutMs);

        // The next frame of that type, skipping others.
        std::optional<Frame> receiveOfType (FrameType type, int timeoutMs);

        void closeSocket();

        // The exit status once the helper has ended within timeoutMs, else nothing (it is
        // left running for stop()).
        std::optional<int> waitForExit (int timeoutMs);

        HelperProcess& getProcess() { return *process; }

    private:
        std::optional<HelperProcess> process;
        std::string error;
        int fd = -1;
        FrameDecoder decoder;
    };

    // The environment a test helper runs with: ours, cleaned, and DISPLAY as given.
    std::vector<std::string> helperEnvironment (const char* display);

}   // namespace webhost
