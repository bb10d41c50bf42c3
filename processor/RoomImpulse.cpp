#include "processor/TavloProcessor.h"

#include "processor/RoomImpulseSynth.h"

#include <cmath>

void TavloProcessor::rebuildRoomImpulse()
{
    const std::lock_guard<std::mutex> lock (roomBuildMutex);
    rebuildRoomImpulseLocked();
}

void TavloProcessor::rebuildRoomImpulseLocked()
{
    const double size = clampToSpec (rawValues[Param::size]->load(), Param::size);

    if (std::abs (size - roomSizeBuilt.load()) < RoomImpulse::kSizeTolerance)
        return;

    // Set first: should the buffer not be allocated, the timer does not retry this size.
    roomSizeBuilt.store (size);
    const double sampleRate = preparedSampleRate;

    // The audio thread hands it to the convolution before its next room stage.
    outputChain.publishRoomImpulse (synthesiseRoomImpulse (size, sampleRate), sampleRate);
}
