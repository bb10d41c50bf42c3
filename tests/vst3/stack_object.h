#pragma once

#include "vst3_sdk.h"

// Host objects that a test keeps on its stack and hands to the plug-in for the length of
// one call: they answer their own interface and count no references.
#define TAVLO_STACK_OBJECT(Interface)                                                                                                           \
    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** obj) override                                               \
    {                                                                                                                                           \
        if (Steinberg::FUnknownPrivate::iidEqual (iid, Steinberg::FUnknown::iid) || Steinberg::FUnknownPrivate::iidEqual (iid, Interface::iid)) \
        {                                                                                                                                       \
            *obj = static_cast<Interface*> (this);                                                                                              \
            return Steinberg::kResultOk;                                                                                                        \
        }                                                                                                                                       \
        *obj = nullptr;                                                                                                                         \
        return Steinberg::kNoInterface;                                                                                                         \
    }                                                                                                                                           \
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }                                                                                \
    Steinberg::uint32 PLUGIN_API release() override { return 1; }
