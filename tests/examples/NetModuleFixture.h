// The fixture of the tests that use the example network module: net.so of
// the server directory, loaded as the core loads it, and the interface it
// gives a mod. A fixture that needs more derives from it and calls its
// SetUp first; its own members go before the library is unloaded.
#pragma once

#include "CDynamicLibrary.h"
#include "CNetServerInterface.h"
#include "ExamplePaths.h"
#include "KvxModuleExports.h"

#include <gtest/gtest.h>

class NetModuleFixture : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_Library.Load(ExampleModulePath("net.so").c_str()));
        auto pfnInit = reinterpret_cast<pfnInitNetServerInterface>(m_Library.GetProcedureAddress("InitNetServerInterface"));
        ASSERT_NE(pfnInit, nullptr);
        m_pNet = static_cast<CNetServerInterface*>(pfnInit());
        ASSERT_NE(m_pNet, nullptr);
    }

    CDynamicLibrary      m_Library;
    CNetServerInterface* m_pNet = nullptr;
};
