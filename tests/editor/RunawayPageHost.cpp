// The real editor on the real processor, on a real (virtual) display, with a page host that
// floods, stalls or names windows that are not its own (TavloRunawayPageHost, copied beside
// this program under the page host's name). The host process must live through each case,
// with its memory bounded and its message thread running; figures are printed for each.
// Usage: editor_runaway_page_host <case> [milliseconds]. Run under a window manager.
#include "editor/TavloEditor.h"
#include "DeskChecks.h"
#include "MessageThread.h"
#include "ProcessScan.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <time.h>

namespace
{
    using webhost::onMessageThread;

    using desk::check;

    double residentMegabytes()
    {
        long pages = 0, resident = 0;

        if (auto* f = std::fopen ("/proc/self/statm", "r"))
        {
            if (std::fscanf (f, "%ld %ld", &pages, &resident) != 2)
                resident = 0;

            std::fclose (f);
        }

        return (double) resident * (double) ::sysconf (_SC_PAGESIZE) / (1024.0 * 1024.0);
    }

    double threadCpuMs()
    {
        timespec t {};
        ::clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
        return (double) t.tv_sec * 1000.0 + (double) t.tv_nsec / 1.0e6;
    }

    // Fires every 10 ms on the message thread and keeps the longest gap between two calls:
    // how long anything else held the thread. Gaps that begin while the editor is still
    // coming on screen (its first half second) are kept apart. On a loaded machine a gap
    // also holds time the thread was not scheduled at all; the processor time the thread
    // spent in a gap is what work on it cost, and its longest is kept too.
    struct StallProbe : public juce::Timer
    {
        StallProbe() { startTimer (kIntervalMs); }
        ~StallProbe() override { stopTimer(); }

        void timerCallback() override
        {
            const auto now = juce::Time::getMillisecondCounterHiRes();
            const auto previous = last.load();

            if (previous > 0)
            {
                const bool warmingUp = previous - created < kWarmUpMs;
                auto& longest = warmingUp ? longestWarmUpGapMs : longestGapMs;
                longest = juce::jmax (longest.load(), now - previous);
                gapsOver50Ms += ! warmingUp && now - previous > 50 ? 1 : 0;
            }

            const auto cpu = threadCpuMs();

            if (previous > 0 && previous - created >= kWarmUpMs)
                longestBusyMs = juce::jmax (longestBusyMs.load(), cpu - lastCpu);

            lastCpu = cpu;
            last = now;
            ++calls;
        }

        // Also a gap still open when asked: the thread may be stuck right now.
        double longestStallMs() const
        {
            const auto now = juce::Time::getMillisecondCounterHiRes();
            const auto open = now - (last > 0 ? last.load() : created);   // never called: stuck all along
            return juce::jmax (longestGapMs.load(), open);
        }

        static constexpr int kIntervalMs = 10;
        static constexpr double kWarmUpMs = 500;
        const double created = juce::Time::getMillisecondCounterHiRes();
        std::atomic<double> last { 0 };
        std::atomic<double> longestGapMs { 0 }, longestWarmUpGapMs { 0 }, longestBusyMs { 0 };
        double lastCpu = 0;
        std::atomic<int> calls { 0 }, gapsOver50Ms { 0 };
    };

    // The window id cases name windows that must never be embedded; the flood cases run
    // long enough for unbounded growth to show. Memory is checked against a ceiling far
    // above what a bounded host needs and far below what the floods reach without one.
    constexpr double kMemoryCeilingMb = 256;

    void runCase (const juce::String& mode, int durationMs)
    {
        const bool windowCase = mode.startsWith ("window-");

        // A window that vanishes some time after its id came may have been embedded by
        // then; these never may.
        const bool mustRefuse = juce::StringArray { "window-missing", "window-root", "window-foreign", "window-crash" }.contains (mode);
        ::setenv ("TAVLO_WEBVIEW_TEST_RUNAWAY", mode.toRawUTF8(), 1);

        std::unique_ptr<TavloProcessor> processor;
        std::unique_ptr<TavloEditor> editor;
        std::unique_ptr<StallProbe> probe;
        int group = -1;

        onMessageThread ([&]
                         {
            processor = std::make_unique<TavloProcessor>();
            processor->setRateAndBufferSizeDetails (44100.0, 512);
            processor->prepareToPlay (44100.0, 512);
            editor = std::make_unique<TavloEditor> (*processor);
            editor->setTopLeftPosition (0, 0);
            editor->addToDesktop (0);
            editor->setVisible (true);
            group = editor->browser.getPageHostProcessId();
            probe = std::make_unique<StallProbe>(); });

        // Not through the message thread, which a flood may already hold.
        const auto baseMb = residentMegabytes();
        check (group > 0, "the editor started the page host");

        double peakMb = baseMb;
        const auto start = juce::Time::getMillisecondCounterHiRes();

        while (juce::Time::getMillisecondCounterHiRes() - start < durationMs)
        {
            peakMb = juce::jmax (peakMb, residentMegabytes());

            if (peakMb - baseMb > 4 * kMemoryCeilingMb)
                break;   // enough to show the fault; spare the machine

            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }

        const auto ranMs = juce::Time::getMillisecondCounterHiRes() - start;
        std::printf ("%s: %.0f ms; resident %.1f MB at start, peak +%.1f MB; longest message-thread stall %.1f ms "
                     "after the first 0.5 s (%.1f ms in it; %d probe calls of 10 ms, %d gaps over 50 ms; "
                     "longest processor time in one gap %.1f ms)\n",
                     mode.toRawUTF8(), ranMs, baseMb, peakMb - baseMb, probe->longestStallMs(),
                     probe->longestWarmUpGapMs.load(), probe->calls.load(), probe->gapsOver50Ms.load(), probe->longestBusyMs.load());

        // Without bounds the thread may be minutes behind: say so rather than wait.
        juce::WaitableEvent answered;
        const auto t0 = juce::Time::getMillisecondCounterHiRes();
        juce::MessageManager::callAsync ([&answered]
                                         { answered.signal(); });

        if (! answered.wait (20000))
        {
            std::printf ("%s: FAIL: a message posted at the end had not run after 20 s\n", mode.toRawUTF8());
            std::fflush (stdout);
            std::_Exit (1);
        }

        std::printf ("%s: a message posted at the end ran after %.1f ms\n", mode.toRawUTF8(),
                     juce::Time::getMillisecondCounterHiRes() - t0);

        bool embedded = true, showing = false;
        WebPageView::DropCounts drops;
        onMessageThread ([&]
                         {
            embedded = editor->browser.isShowingPageHostWindow();
            showing = editor->isShowing();
            drops = editor->browser.getDropCounts();
            probe.reset(); });

        std::printf ("%s: dropped %zu events to the page, %zu replies, %zu oversized page events; %zu windows refused\n",
                     mode.toRawUTF8(), drops.eventsToPage, drops.resourceReplies, drops.oversizedPageEvents, drops.refusedWindows);

        check (showing, "the editor is still on screen");

        // A page host that dies at once may be gone before its window is checked or after.
        if (mustRefuse)
            check (! embedded && (mode == "window-crash" || drops.refusedWindows == 1), "the window was refused and nothing is embedded");
        else if (! windowCase)
            check (peakMb - baseMb < kMemoryCeilingMb, "memory stayed bounded");

        // What each flood must have cost it, by the named policy.
        if (mode == "flood-requests")
            check (drops.resourceReplies > 0, "requests whose replies would pile up unread were dropped");

        if (mode == "flood-frames")
            check (drops.oversizedPageEvents > 0, "page events larger than the page's were dropped");

        double closeMs = 0;
        onMessageThread ([&]
                         {
            const auto c0 = juce::Time::getMillisecondCounterHiRes();
            editor.reset();
            closeMs = juce::Time::getMillisecondCounterHiRes() - c0;
            processor.reset(); });
        std::printf ("%s: closing the editor took %.1f ms\n", mode.toRawUTF8(), closeMs);

        webhost::waitUntil ([&]
                            { return webhost::runningMembersOfGroup ((pid_t) group).empty(); },
                            10000);
        check (webhost::runningMembersOfGroup ((pid_t) group).empty(), "the page host ended with the editor");
    }
}

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf (stderr, "usage: %s <case> [milliseconds]\n", argv[0]);
        return 64;
    }

    const juce::String mode (argv[1]);
    const int durationMs = argc > 2 ? std::atoi (argv[2]) : 3000;
    juce::ScopedJuceInitialiser_GUI juceInit;

    std::thread checks ([&]
                        {
        runCase (mode, durationMs);
        juce::MessageManager::callAsync ([] { juce::MessageManager::getInstance()->stopDispatchLoop(); }); });

    juce::MessageManager::getInstance()->runDispatchLoop();
    checks.join();

    std::printf ("%s: %d failure(s)\n", mode.toRawUTF8(), desk::failures);
    return desk::failures == 0 ? 0 : 1;
}
