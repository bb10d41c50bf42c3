#include "processor/TavloProcessor.h"

// One producer (the message thread) and one consumer (the audio thread), no lock:
// the positions inside uiEventFifo publish each slot. A full queue drops the event.
void TavloProcessor::pushUiEvent (int type, int data, float value)
{
    int start1, size1, start2, size2;
    uiEventFifo.prepareToWrite (1, start1, size1, start2, size2);

    if (size1 > 0)
        uiEvents[start1] = { type, data, value };

    uiEventFifo.finishedWrite (size1);
}

void TavloProcessor::drainUiEvents()
{
    int start1, size1, start2, size2;
    uiEventFifo.prepareToRead (uiEventFifo.getNumReady(), start1, size1, start2, size2);

    for (int i = 0; i < size1; ++i)
        handleUiEvent (uiEvents[start1 + i]);

    for (int i = 0; i < size2; ++i)
        handleUiEvent (uiEvents[start2 + i]);

    uiEventFifo.finishedRead (size1 + size2);
}

void TavloProcessor::handleUiEvent (const UiEvent& event)
{
    switch (event.type)
    {
        case UiEvent::noteOn: engine.noteOn (event.data, event.value); break;
        case UiEvent::noteOff: engine.noteOff (event.data); break;
        case UiEvent::sustain: engine.sustain (event.value > 0.5f); break;
        case UiEvent::panic: engine.panic(); break;
        default: break;
    }
}
