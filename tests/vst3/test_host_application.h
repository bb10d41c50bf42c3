#pragma once

#include "vst3_sdk.h"

#include <atomic>

// The smallest host context a plug-in may be initialised with. It lives on the
// test's stack and only counts references, so a test can see that the plug-in
// gives back every reference it took.
class TestHostApplication : public Steinberg::Vst::IHostApplication
{
public:
    Steinberg::tresult PLUGIN_API getName (Steinberg::Vst::String128 name) override
    {
        static constexpr char16_t hostName[] = u"Tavlo identity test";
        static_assert (sizeof (hostName) / sizeof (hostName[0]) <= 128);

        if (name == nullptr)
            return Steinberg::kInvalidArgument;

        for (size_t i = 0; i < sizeof (hostName) / sizeof (hostName[0]); ++i)
            name[i] = hostName[i];

        return Steinberg::kResultOk;
    }

    // Offers no host objects (messages, attribute lists).
    Steinberg::tresult PLUGIN_API createInstance (Steinberg::TUID, Steinberg::TUID, void** obj) override
    {
        if (obj != nullptr)
            *obj = nullptr;

        return Steinberg::kNoInterface;
    }

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** obj) override
    {
        using Steinberg::FUnknownPrivate::iidEqual;

        if (obj == nullptr)
            return Steinberg::kInvalidArgument;

        if (iidEqual (iid, Steinberg::FUnknown::iid) || iidEqual (iid, Steinberg::Vst::IHostApplication::iid))
        {
            addRef();
            *obj = static_cast<Steinberg::Vst::IHostApplication*> (this);
            return Steinberg::kResultOk;
        }

        *obj = nullptr;
        return Steinberg::kNoInterface;
    }

    Steinberg::uint32 PLUGIN_API addRef() override { return (Steinberg::uint32) ++references; }
    Steinberg::uint32 PLUGIN_API release() override { return (Steinberg::uint32) --references; }

    int outstandingReferences() const noexcept { return references.load(); }

private:
    std::atomic<int> references { 0 };
};
