// Editors of two instances open at once in a host that shares one run loop between its
// views, as JUCE's own plug-in host does, on an X display: closing one view must leave the
// other instance's event loop attached, so that its timers still run (a controller value
// played into it still reaches the host) and its page host is still served. Needs a display
// with a window manager (run under xvfb-run and run-on-desk.sh).
#include "ProcessScan.h"
#include "host_run_loop.h"
#include "hosted_plugin.h"
#include "module_environment.h"
#include "vst3_query.h"

#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Steinberg;

namespace
{
    // The frame a host gives one view: resizes it as asked and hands out the shared loop.
    class PlugFrame : public IPlugFrame
    {
    public:
        explicit PlugFrame (HostRunLoop& loopIn) : loop (loopIn) { }

        tresult PLUGIN_API resizeView (IPlugView* view, ViewRect* size) override
        {
            return view != nullptr && size != nullptr ? view->onSize (size) : kInvalidArgument;
        }

        tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
        {
            using FUnknownPrivate::iidEqual;

            if (iidEqual (iid, Linux::IRunLoop::iid))
                *obj = static_cast<Linux::IRunLoop*> (&loop);
            else if (iidEqual (iid, FUnknown::iid) || iidEqual (iid, IPlugFrame::iid))
                *obj = static_cast<IPlugFrame*> (this);
            else
                *obj = nullptr;

            return *obj != nullptr ? kResultOk : kNoInterface;
        }

        uint32 PLUGIN_API addRef() override { return 1; }
        uint32 PLUGIN_API release() override { return 1; }

    private:
        HostRunLoop& loop;
    };

    // Remembers the last value the plug-in reported for each parameter it edits.
    class EditRecorder : public Vst::IComponentHandler
    {
    public:
        tresult PLUGIN_API beginEdit (Vst::ParamID) override { return kResultOk; }
        tresult PLUGIN_API endEdit (Vst::ParamID) override { return kResultOk; }
        tresult PLUGIN_API restartComponent (int32) override { return kResultOk; }

        tresult PLUGIN_API performEdit (Vst::ParamID id, Vst::ParamValue value) override
        {
            lastId = id;
            lastValue = value;
            ++edits;
            return kResultOk;
        }

        TAVLO_STACK_OBJECT (Vst::IComponentHandler)

        Vst::ParamID lastId = Vst::kNoParamId;
        Vst::ParamValue lastValue = -1.0;
        int edits = 0;
    };

    // One instance with its own frame and host window; its view comes and goes.
    struct Instance
    {
        Instance (Vst3Module& module, HostRunLoop& loop, Display* display)
            : plugin (module), frame (loop), x (display)
        {
            window = XCreateSimpleWindow (x, DefaultRootWindow (x), 0, 0, 1280, 720, 0, 0, 0);
            XMapWindow (x, window);
            XFlush (x);
        }

        ~Instance()
        {
            closeView();
            XDestroyWindow (x, window);
            XFlush (x);
        }

        bool openView()
        {
            view = owned (plugin.getController()->createView (Vst::ViewType::kEditor));

            if (! view || view->setFrame (&frame) != kResultOk)
                return false;

            return view->attached (reinterpret_cast<void*> (window), kPlatformTypeX11EmbedWindowID) == kResultTrue;
        }

        void closeView()
        {
            if (! view)
                return;

            view->removed();
            view->setFrame (nullptr);
            view = nullptr;
        }

        HostedPlugin plugin;
        PlugFrame frame;
        EditRecorder edits;
        Display* x;
        Window window = 0;
        IPtr<IPlugView> view;
    };

    // Plays the modulation wheel into the instance through the controller parameter the
    // plug-in maps it to; its timer publishes the value as the pluck position. Serves the
    // loop until the host hears of it or ms have passed.
    // The timer publishes within tens of milliseconds; a CI machine busy with the
    // validators and a starting page host has been seen to need more than 3 s.
    constexpr int kPublicationWaitMs = 10000;

    bool modWheelReachesTheHost (Instance& i, HostRunLoop& loop, double wheel, int ms)
    {
        const auto mapping = queryVst3Interface<Vst::IMidiMapping> (i.plugin.getController());
        Vst::ParamID wheelId = Vst::kNoParamId;

        if (! mapping || mapping->getMidiControllerAssignment (0, 0, Vst::kCtrlModWheel, wheelId) != kResultTrue)
            return false;

        const auto position = i.plugin.parameterId ("Pluck position");
        i.edits.edits = 0;
        ParameterChanges changes;
        changes.add (wheelId, wheel);
        i.plugin.process (512, &changes);

        for (int waited = 0; waited < ms; waited += 20)
        {
            loop.pump (20);

            if (i.edits.edits > 0 && i.edits.lastId == position && std::abs (i.edits.lastValue - wheel) < 0.01)
                return true;
        }

        return false;
    }

    // Our page-host children, running or ended and not reaped.
    std::vector<pid_t> pageHostsLeft()
    {
        std::vector<pid_t> left;

        for (auto child : webhost::childrenOf (getpid()))
        {
            std::ifstream comm ("/proc/" + std::to_string (child) + "/comm");
            std::string name;
            std::getline (comm, name);

            if (name == "TavloPageHost")
                left.push_back (child);
        }

        return left;
    }

    // The line /proc gives for a process: pid, name, state and the rest.
    std::string processSummary (pid_t pid)
    {
        std::ifstream stat ("/proc/" + std::to_string (pid) + "/stat");
        std::string line;
        std::getline (stat, line);
        return line.substr (0, 80);
    }
}

TEST (Vst3Editors, ClosingOneViewLeavesTheOtherInstanceRunning)
{
    Display* x = XOpenDisplay (nullptr);
    ASSERT_NE (x, nullptr) << "no X display";

    HostRunLoop loop;
    auto stays = std::make_unique<Instance> (ModuleEnvironment::get(), loop, x);
    auto comes = std::make_unique<Instance> (ModuleEnvironment::get(), loop, x);

    for (auto* i : { stays.get(), comes.get() })
    {
        ASSERT_EQ (i->plugin.error(), "");
        i->plugin.prepare (48000.0, 512);
        i->plugin.getController()->setComponentHandler (&i->edits);
    }

    ASSERT_TRUE (stays->openView());
    loop.pump (300);

    // The other view opens and closes, again and again, as a user looks into the other
    // instance now and then.
    for (int round = 0; round < 3; ++round)
    {
        ASSERT_TRUE (comes->openView()) << "round " << round;
        loop.pump (300);
        EXPECT_TRUE (modWheelReachesTheHost (*stays, loop, 0.25 + 0.1 * round, kPublicationWaitMs)) << "both open, round " << round;

        comes->closeView();
        loop.pump (100);
        EXPECT_GT (loop.watchedDescriptors(), 0) << "round " << round;
        EXPECT_TRUE (modWheelReachesTheHost (*stays, loop, 0.6 + 0.1 * round, kPublicationWaitMs)) << "one closed, round " << round;
    }

    stays->closeView();
    stays->plugin.getController()->setComponentHandler (nullptr);
    comes->plugin.getController()->setComponentHandler (nullptr);

    // Each view started a page host; every one of them ends and is reaped once its view
    // is gone. (Only those: JUCE's X11 code runs gsettings as a child of the host and
    // leaves it unreaped when it takes longer than 200 ms.)
    for (int waited = 0; waited < 20000 && ! pageHostsLeft().empty(); waited += 50)
        loop.pump (50);

    for (auto child : pageHostsLeft())
        ADD_FAILURE() << "left behind: " << processSummary (child);

    stays.reset();
    comes.reset();
    XCloseDisplay (x);
}
