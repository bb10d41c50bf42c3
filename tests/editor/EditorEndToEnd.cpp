// The real editor on the real processor, on a real (virtual) display: the page loads,
// talks to the editor, a click on an on-screen string makes sound, and closing the
// editor leaves nothing running. Run under a window manager (run-on-desk.sh).
#include "editor/TavloEditor.h"
#include "DeskChecks.h"
#include "MessageThread.h"
#include "ProcessScan.h"
#include "tests/unit/ProcessorTestAccess.h"

#include <algorithm>
#include <cmath>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <initializer_list>
#include <thread>
#include <vector>

namespace
{
    using webhost::onMessageThread;

    using desk::check;

    juce::String run (const juce::StringArray& command)
    {
        juce::ChildProcess process;
        if (! process.start (command))
            return {};
        auto output = process.readAllProcessOutput();
        process.waitForProcessToFinish (5000);
        return output;
    }

    // Processes still running in the page hosts' groups, which hold WebKit's processes
    // too. Only our own: other programs on the machine may run page hosts of theirs.
    int runningInGroups (const std::vector<int>& groups)
    {
        std::size_t running = 0;

        for (auto g : groups)
            running += webhost::runningMembersOfGroup ((pid_t) g).size();

        return (int) running;
    }

    // Plays the host's part: blocks of 512 samples about as often as a sound card asks.
    struct AudioThread
    {
        explicit AudioThread (TavloProcessor& p) : processor (p), thread ([this]
                                                                          { loop(); }) { }
        ~AudioThread()
        {
            running = false;
            thread.join();
        }

        void loop()
        {
            juce::AudioBuffer<float> buffer (2, 512);
            juce::MidiBuffer midi;

            while (running)
            {
                processor.processBlock (buffer, midi);
                float peak = buffer.getMagnitude (0, 512);
                if (peak > loudest)
                    loudest = peak;
                std::this_thread::sleep_for (std::chrono::milliseconds (10));
            }
        }

        TavloProcessor& processor;
        std::atomic<bool> running { true };
        std::atomic<float> loudest { 0.0f };
        std::thread thread;
    };
}

// Children of ours that ended and were never reaped.
int zombieChildren()
{
    int zombies = 0;

    for (const auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
    {
        const auto stat = entry.getChildFile ("stat").loadFileAsString();
        const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false), " ", "");

        if (fields.size() > 2 && fields[0] == "Z" && fields[1].getIntValue() == (int) ::getpid())
            ++zombies;
    }

    return zombies;
}

// Hosts open and close the view over and over, and make editors they never show; none of
// it may stall the message thread or leave a process behind.
void openAndCloseRepeatedly (TavloProcessor& processor)
{
    {
        std::unique_ptr<TavloEditor> unseen;
        int pid = 0;
        onMessageThread ([&]
                         { unseen = std::make_unique<TavloEditor> (processor); });
        webhost::waitUntil ([]
                            { return false; },
                            300);
        onMessageThread ([&]
                         { pid = unseen->browser.getPageHostProcessId(); unseen.reset(); });
        check (pid == -1, "an editor that is never shown starts no page host");
    }

    constexpr int cycles = 20;
    double longestCloseMs = 0, totalCloseMs = 0, longestGoneMs = 0;
    std::vector<int> groups;
    juce::StringArray goneMs;

    for (int i = 0; i < cycles; ++i)
    {
        std::unique_ptr<TavloEditor> editor;
        int pid = -1;
        onMessageThread ([&]
                         {
            editor = std::make_unique<TavloEditor> (processor);
            editor->addToDesktop (0);
            editor->setVisible (true);
            pid = editor->browser.getPageHostProcessId(); });
        if (pid > 0)
            groups.push_back (pid);

        // Every other editor is closed while its page host is still starting.
        if (i % 2 == 1)
            webhost::waitUntil ([&]
                                { return editor->browser.isShowingPageHostWindow(); },
                                10000);

        double closeMs = 0;
        onMessageThread ([&]
                         {
            const auto t0 = juce::Time::getMillisecondCounterHiRes();
            editor.reset();
            closeMs = juce::Time::getMillisecondCounterHiRes() - t0; });
        const auto closed = juce::Time::getMillisecondCounterHiRes();

        while (pid > 0 && ::kill (pid, 0) == 0 && juce::Time::getMillisecondCounterHiRes() - closed < 5000)
            std::this_thread::sleep_for (std::chrono::milliseconds (2));

        const auto gone = juce::Time::getMillisecondCounterHiRes() - closed;
        goneMs.add (juce::String (juce::roundToInt (gone)));
        longestGoneMs = juce::jmax (longestGoneMs, gone);
        longestCloseMs = juce::jmax (longestCloseMs, closeMs);
        totalCloseMs += closeMs;
    }

    std::printf ("open/close x%d: destructor mean %.1f ms, longest %.1f ms; helper gone at the latest %.0f ms after close (%s)\n",
                 cycles, totalCloseMs / cycles, longestCloseMs, longestGoneMs, goneMs.joinIntoString (" ").toRawUTF8());
    check ((int) groups.size() == cycles, "every shown editor started its page host");

    webhost::waitUntil ([&]
                        { return runningInGroups (groups) == 0; },
                        5000);
    check (runningInGroups (groups) == 0, "no page host or WebKit process left after the cycles");
    check (zombieChildren() == 0, "and no zombie");
}

// Clicks the on-screen strings (the bottom 150 px of the page) at xs until a note other than
// the last one reaches the engine: strings 90 px apart are different notes.
bool pluck (TavloProcessor& processor, std::initializer_list<int> xs)
{
    const auto before = tavlo_test::inside (processor).engine().lastNote;

    for (int x : xs)
    {
        run ({ "xdotool", "mousemove", juce::String (x), "645", "click", "1" });
        if (webhost::waitUntil ([&]
                                { return tavlo_test::inside (processor).engine().lastNote != before; },
                                1500))
            return tavlo_test::inside (processor).engine().lastNote >= PluckEngine::LO;
    }

    return false;
}

// WebKit's web process dies (its own crash, the out-of-memory killer) while the host changes
// the volume: the page loads again, its load sets beat back to 1, its "ready" brings the
// current state, and its strings play again.
void survivesTheWebProcessDying (TavloProcessor& processor, TavloEditor& editor, pid_t pageHost)
{
    constexpr float volume = 0.3f;
    std::vector<juce::var> states;
    onMessageThread ([&]
                     { editor.browser.setEventTap ([&states] (const juce::Identifier&, const juce::var& m)
                                                   { if (m["t"].toString() == "state") states.push_back (m); }); });

    const auto web = webhost::runningChildrenNamed (pageHost, webhost::kWebProcessName);
    check (web.size() == 1, "the page host has one web process");

    if (web.size() == 1)
        ::kill (web.front(), SIGKILL);

    onMessageThread ([&]
                     {
        processor.parameterPointers[Param::beat]->setValueNotifyingHost (0.25f);
        auto* vol = processor.parameterPointers[Param::vol];
        vol->setValueNotifyingHost (vol->convertTo0to1 (volume)); });

    check (webhost::waitUntil ([&]
                               { return processor.rawValues[Param::beat]->load() == 1.0f; },
                               20000),
           "after the web process died the page loaded again and set beat");

    // Only the new page's "ready" is answered by a state in which beat is 1 again.
    const bool stateSent = webhost::waitUntil ([&]
                                               {
        for (auto& m : states)
            if ((double) m["p"]["beat"] == 1.0)
                return std::abs ((double) m["p"]["vol"] - (double) volume) < 1.0e-6;
        return false; },
                                               3000);
    check (stateSent, "its ready brought the state, with the volume set while it was dead");
    onMessageThread ([&]
                     { editor.browser.setEventTap ({}); });

    webhost::waitUntil ([]
                        { return false; },
                        1000);
    check (pluck (processor, { 610, 790, 430 }), "and a click on a string plays again");
    check (webhost::runningChildrenNamed (pageHost, webhost::kWebProcessName).size() == 1, "with one new web process");
}

void runChecks (const juce::String& artefacts)
{
    std::unique_ptr<TavloProcessor> processorOwner;
    onMessageThread ([&]
                     { processorOwner = std::make_unique<TavloProcessor>(); });
    auto& processor = *processorOwner;
    processor.setRateAndBufferSizeDetails (44100.0, 512);
    processor.prepareToPlay (44100.0, 512);

    // The page sets these three to 1 on every load.
    for (int i : { (int) Param::beat, (int) Param::settle, (int) Param::vary })
        processor.parameterPointers[i]->setValueNotifyingHost (0.25f);

    auto audio = std::make_unique<AudioThread> (processor);
    std::vector<juce::String> sent;
    int group = -1;

    {
        std::unique_ptr<TavloEditor> editor;
        onMessageThread ([&]
                         {
            editor = std::make_unique<TavloEditor> (processor);
            editor->browser.setEventTap ([&sent] (const juce::Identifier&, const juce::var& m) { sent.push_back (m["t"].toString()); });
            editor->setTopLeftPosition (0, 0);
            editor->addToDesktop (0);
            editor->setVisible (true); });

        const bool ready = webhost::waitUntil ([&]
                                               { return editor->pageReady; },
                                               20000);
        check (ready, "the page reported ready");
        check (processor.rawValues[Param::beat]->load() == 1.0f && processor.rawValues[Param::settle]->load() == 1.0f && processor.rawValues[Param::vary]->load() == 1.0f,
               "the page's load set beat, settle and vary to 1 before ready");

        webhost::waitUntil ([&]
                            { return sent.size() >= 5; },
                            3000);
        check (! sent.empty() && sent.front() == "state", "a state went to the page first");
        check (sent.size() >= 2 && sent[1] == "tick", "ticks follow it");
        bool embedded = false;
        onMessageThread ([&]
                         { embedded = editor->browser.isShowingPageHostWindow(); });
        check (embedded, "the page host's window is embedded");

        // Give WebKit time to paint, then pluck a string with the mouse: the strings
        // fill the bottom 150 px of the page.
        webhost::waitUntil ([]
                            { return false; },
                            1500);
        check (pluck (processor, { 520, 700, 880 }), "a click on a string reached the engine");
        check (webhost::waitUntil ([&]
                                   { return audio->loudest.load() > 1.0e-3f; },
                                   2000),
               "and it sounds");

        if (artefacts.isNotEmpty())
        {
            juce::File (artefacts).createDirectory();
            run ({ "import", "-window", "root", artefacts + "/editor-1280x720.png" });
        }

        onMessageThread ([&]
                         { group = editor->browser.getPageHostProcessId(); });
        survivesTheWebProcessDying (processor, *editor, (pid_t) group);
        check (group > 0 && ::kill (group, 0) == 0, "the page host runs while the editor is open");
        check (webhost::runningMembersOfGroup ((pid_t) group).size() > 1, "and so do WebKit's processes");
        onMessageThread ([&]
                         { editor.reset(); });
    }

    webhost::waitUntil ([&]
                        { return runningInGroups ({ group }) == 0; },
                        5000);
    check (runningInGroups ({ group }) == 0, "closing the editor ended the page host and left no WebKit process");

    openAndCloseRepeatedly (processor);

    audio.reset();
    onMessageThread ([&]
                     { processorOwner.reset(); });
}

int main (int argc, char** argv)
{
    const juce::String artefacts = argc > 1 ? argv[1] : "";
    juce::ScopedJuceInitialiser_GUI juceInit;

    std::thread checks ([&]
                        {
        runChecks (artefacts);
        juce::MessageManager::callAsync ([] { juce::MessageManager::getInstance()->stopDispatchLoop(); }); });

    juce::MessageManager::getInstance()->runDispatchLoop();
    checks.join();

    std::printf ("%d failure(s)\n", desk::failures);
    return desk::failures == 0 ? 0 : 1;
}
