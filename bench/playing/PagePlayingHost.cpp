// A host for measuring the editor while notes ring: the real processor and editor on a
// (virtual) display, with a thread that asks for blocks of 512 samples at 48 kHz in real
// time, as a sound card would, and a chord struck again every few seconds so that it
// never dies away. Runs until it is ended (SIGTERM). bench/page_playing.sh measures it.
//
// Usage: tavlo_page_playing_host [note ...]   (default 60 64 67; none: silence)
#include "editor/TavloEditor.h"

#include <atomic>
#include <chrono>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace
{
    constexpr double kSampleRate = 48000.0;
    constexpr int kBlockSize = 512;
    constexpr int kRestrikeMs = 4000;   // a note rings some 20 s: struck again long before
    constexpr int kReleaseMs = 120;     // as long as a click on a string holds it
    constexpr float kVelocity = 0.8f;

    // Blocks at the pace of the sample clock; a late block is not made up for.
    class RealTimeAudio
    {
    public:
        explicit RealTimeAudio (TavloProcessor& p) : processor (p), thread ([this]
                                                                            { run(); }) { }
        ~RealTimeAudio()
        {
            running = false;
            thread.join();
        }

    private:
        void run()
        {
            using clock = std::chrono::steady_clock;
            const auto period = std::chrono::duration_cast<clock::duration> (std::chrono::duration<double> (kBlockSize / kSampleRate));
            juce::AudioBuffer<float> buffer (2, kBlockSize);
            juce::MidiBuffer midi;
            auto next = clock::now();

            while (running)
            {
                processor.processBlock (buffer, midi);
                next = std::max (next + period, clock::now() - period);
                std::this_thread::sleep_until (next);
            }
        }

        TavloProcessor& processor;
        std::atomic<bool> running { true };
        std::thread thread;
    };

    // Strikes the chord as the page does for a click: "on", then "off" when released.
    class ChordPlayer : private juce::Timer
    {
    public:
        ChordPlayer (TavloProcessor& p, std::vector<int> chordNotes) : processor (p), notes (std::move (chordNotes))
        {
            if (! notes.empty())
                startTimer (kReleaseMs);
        }

        ~ChordPlayer() override { stopTimer(); }

    private:
        void timerCallback() override
        {
            const bool strike = ! held;

            for (int n : notes)
                processor.pushUiEvent (strike ? UiEvent::noteOn : UiEvent::noteOff, n, strike ? kVelocity : 0.0f);

            held = strike;
            startTimer (held ? kReleaseMs : kRestrikeMs - kReleaseMs);
        }

        TavloProcessor& processor;
        std::vector<int> notes;
        bool held = false;
    };

    std::vector<int> chordFrom (int argc, char** argv)
    {
        if (argc < 2)
            return { 60, 64, 67 };

        std::vector<int> notes;

        for (int i = 1; i < argc; ++i)
            if (std::strcmp (argv[i], "none") != 0)
                notes.push_back (std::atoi (argv[i]));

        return notes;
    }
}

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInit;

    auto processor = std::make_unique<TavloProcessor>();
    processor->setRateAndBufferSizeDetails (kSampleRate, kBlockSize);
    processor->prepareToPlay (kSampleRate, kBlockSize);
    RealTimeAudio audio (*processor);

    std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditor());
    editor->setTopLeftPosition (0, 0);
    editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    editor->setVisible (true);

    ChordPlayer player (*processor, chordFrom (argc, argv));
    juce::MessageManager::getInstance()->runDispatchLoop();
    return 0;
}
