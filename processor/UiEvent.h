#pragma once

#include <cstdint>

// A playing event from the page, queued on the message thread and applied on the
// audio thread at the start of the next block.
struct UiEvent
{
    enum Type : int32_t
    {
        noteOn = 0,
        noteOff = 1,
        cc = 2,
        at = 3,
        bend = 4,
        sustain = 5,
        panic = 6
    };

    int32_t type;
    int32_t data;
    float value;
};

static_assert (sizeof (UiEvent) == 12, "UiEvent is a plain 12-byte record");
