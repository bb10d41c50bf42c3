#pragma once

// A controller value that the audio thread has taken and the timer has yet to publish
// to its parameter. The timer stores the parameter first and clears the pending value
// second, so a reader loads the pending value first: whatever the timer does between
// the two loads, the reader sees the pending value or the published one, never the
// value from before.
struct PendingAndPublished
{
    float pending;
    float published;
};

template <typename Atomic>
PendingAndPublished loadPendingFirst (const Atomic& pending, const Atomic& published) noexcept
{
    const float p = pending.load();
    return { p, published.load() };
}
