#pragma once

#include "vst3_sdk.h"

// Another interface of an object, as an owning pointer; empty when it has none.
template <class Interface>
Steinberg::IPtr<Interface> queryVst3Interface (Steinberg::FUnknown* object)
{
    void* obj = nullptr;

    if (object != nullptr && object->queryInterface (Interface::iid.toTUID(), &obj) == Steinberg::kResultOk && obj != nullptr)
        return Steinberg::owned (static_cast<Interface*> (obj));

    return {};
}
