// The page-event queue: what it holds, what it drops and what each event does to
// the engine at the start of the next block.
#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tavlo_test;

namespace
{
    constexpr int kNote = 60;

    // Cycles through 49 notes starting at LO; push 509 gives LO + 19, since 509 = 10 × 49 + 19.
    int noteOfPush (int i) { return PluckEngine::LO + i % 49; }

    // The first active voice on that note in voice order, or nullptr when none is sounding.
    const PluckEngine::Voice* voiceOn (TavloProcessor& processor, int note)
    {
        for (const auto& v : inside (processor).engine().voices)
            if (v.active && v.note == note)
                return &v;

        return nullptr;
    }
}

TEST (ProcessorQueue, FullQueueKeeps511AndTheBlockAppliesThemInOrder)
{
    auto processor = makeProcessor();

    // 510 plucks, then the pedal pressed, then released: the release is the 512th
    // push and is dropped, so the pedal ends down only if the 511 ran in order.
    for (int i = 0; i < 510; ++i)
        processor->pushUiEvent (UiEvent::noteOn, noteOfPush (i), 0.8f);

    processor->pushUiEvent (UiEvent::sustain, 0, 1.0f);
    processor->pushUiEvent (UiEvent::sustain, 0, 0.0f);

    // Only 511 of the 512 pushes are held; the final release was dropped.
    EXPECT_EQ (inside (*processor).uiEventsWaiting(), 511);

    runBlock (*processor, 64);

    EXPECT_EQ (inside (*processor).uiEventsWaiting(), 0);
    EXPECT_TRUE (inside (*processor).engine().pedal);
    // The last note-on applied was push 509, so lastNote is LO + 19.
    EXPECT_EQ (inside (*processor).engine().lastNote, noteOfPush (509));

    // Room again once drained; the ring wraps across its end.
    processor->pushUiEvent (UiEvent::sustain, 0, 0.0f);
    runBlock (*processor, 64);
    EXPECT_FALSE (inside (*processor).engine().pedal);
}

TEST (ProcessorQueue, EventsWaitUntilTheNextBlock)
{
    auto processor = makeProcessor();
    processor->pushUiEvent (UiEvent::noteOn, kNote, 1.0f);
    EXPECT_EQ (voiceOn (*processor, kNote), nullptr);

    // Even a zero-length block drains the queue into the engine.
    runBlock (*processor, 0);
    EXPECT_NE (voiceOn (*processor, kNote), nullptr);
}

TEST (ProcessorQueue, NoteOnAndOffInOneBlockBothApplyBeforeTheFirstSample)
{
    struct Case
    {
        bool damping;
    };

    for (const auto c : { Case { true }, Case { false } })
    {
        SCOPED_TRACE (c.damping);
        auto processor = makeProcessor();
        setParameter (*processor, Param::damp, c.damping ? 1.0f : 0.0f);
        ReferenceEngine reference (*processor);

        processor->pushUiEvent (UiEvent::noteOn, kNote, 1.0f);
        processor->pushUiEvent (UiEvent::noteOff, kNote, 0.0f);
        runBlock (*processor, 512);

        // The reference gets both calls before rendering, so equal rings show that both events
        // took effect before the first sample.
        reference.engine->noteOn (kNote, 1.0);
        reference.engine->noteOff (kNote);
        reference.render (512);

        EXPECT_EQ (ringTail (*processor, 512), reference.monoTail (512));

        const auto* voice = voiceOn (*processor, kNote);
        ASSERT_NE (voice, nullptr);
        EXPECT_FALSE (voice->held);
        // The key-up leaves gT at 0 with damp on and at 1 with damp off.
        EXPECT_EQ (voice->gT, c.damping ? 0.0 : 1.0);
    }
}

TEST (ProcessorQueue, SustainPressesOnlyAboveOneHalf)
{
    struct Case
    {
        float value;
        bool down;
    };

    // The threshold is strictly above 0.5: the next float above 0.5 presses the pedal, while 0.5
    // itself releases it.
    for (const auto c : { Case { 1.0f, true }, Case { std::nextafter (0.5f, 1.0f), true },
                          Case { 0.5f, false }, Case { 0.0f, false } })
    {
        SCOPED_TRACE (c.value);
        auto processor = makeProcessor();
        // The pedal is pressed first, so each case shows whether its value keeps the pedal down or
        // lets it up.
        processor->pushUiEvent (UiEvent::sustain, 0, 1.0f);
        runBlock (*processor, 16);

        processor->pushUiEvent (UiEvent::sustain, 0, c.value);
        runBlock (*processor, 16);
        EXPECT_EQ (inside (*processor).engine().pedal, c.down);

        // A page pedal leaves key-up damping alone.
        EXPECT_EQ (inside (*processor).engine().p[Param::damp], 0.0);
    }
}

TEST (ProcessorQueue, PanicSilencesAtTheStartOfTheBlock)
{
    auto processor = makeProcessor();
    processor->pushUiEvent (UiEvent::noteOn, kNote, 1.0f);
    runBlock (*processor, 512);
    // The ring must hold sound first, or its silence after the panic would prove nothing.
    ASSERT_FALSE (allZero (ringTail (*processor, 512)));

    processor->pushUiEvent (UiEvent::panic, 0, 0.0f);
    runBlock (*processor, 512);
    // The panic runs before any sample of the block, so none of its 512 samples sounds.
    EXPECT_TRUE (allZero (ringTail (*processor, 512)));
    EXPECT_EQ (voiceOn (*processor, kNote), nullptr);
}

TEST (ProcessorQueue, TypesWithoutAnEffectChangeNothing)
{
    auto processor = makeProcessor();
    ReferenceEngine reference (*processor);

    processor->pushUiEvent (UiEvent::noteOn, kNote, 1.0f);
    runBlock (*processor, 256);

    // Unknown and out-of-range type numbers, negatives included, carry the note and full value but
    // act on nothing.
    for (const int type : { 2, 3, 4, 7, -1, 1000 })
        processor->pushUiEvent (type, kNote, 1.0f);

    runBlock (*processor, 256);

    reference.engine->noteOn (kNote, 1.0);
    reference.render (256);
    reference.render (256);

    // The output matches a reference that only ever got the note-on.
    EXPECT_EQ (ringTail (*processor, 512), reference.monoTail (512));
    EXPECT_FALSE (inside (*processor).engine().pedal);
    ASSERT_NE (voiceOn (*processor, kNote), nullptr);
    EXPECT_TRUE (voiceOn (*processor, kNote)->held);
}
