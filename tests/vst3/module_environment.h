#pragma once

#include "vst3_module.h"

#include <gtest/gtest.h>

// The bundle under test, loaded once for the whole run by main(); the
// environment unloads it at the end, so that ModuleExit and dlclose are checked too.
class ModuleEnvironment : public ::testing::Environment
{
public:
    void TearDown() override
    {
        EXPECT_TRUE (module.close()) << module.lastError();
    }

    static Vst3Module& get() { return module; }

private:
    static inline Vst3Module module;
};
