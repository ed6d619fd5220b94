// What the process tests of the supervisor protocols share: a test base that
// keeps the supervisors' variables of the test's own environment away from
// the servers it starts, and the two ways an operator's supervisor ends a
// server.
#pragma once

#include "CRunningChild.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>

class CLifecycleProcessTest : public testing::Test
{
protected:
    void SetUp() override
    {
        for (const char* szName : { "NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID", "AGONES_SDK_HTTP_PORT" })
            unsetenv(szName);
    }
};

enum class EServerEnd
{
    QuitCommand,
    Sigterm,
};

inline const char* EndName(EServerEnd eEnd)
{
    return eEnd == EServerEnd::QuitCommand ? "quit" : "SIGTERM";
}

inline bool EndServer(CRunningChild& child, EServerEnd eEnd)
{
    return eEnd == EServerEnd::QuitCommand ? child.WriteInput("quit\n") : child.Signal(SIGTERM);
}
