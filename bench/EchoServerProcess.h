// The benchmarks' bare echo server (EchoServer.c) as a child process: the
// floor against which the example server's round trips are put.
//
//     CEchoServerProcess echo;
//     if (echo.IsUp()) client.SetTarget("127.0.0.1", echo.GetUdpPort());
#pragma once

#include "CRunningChild.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

class CEchoServerProcess
{
public:
    CEchoServerProcess()
    {
        SChildOptions options;
        options.strProgram = KVX_ECHO_SERVER;
        options.arguments = { KVX_ECHO_SERVER };
        m_pChild = std::make_unique<CRunningChild>(options, EChildInput::Pipe);
        unsigned int uiUdp = 0, uiTcp = 0;
        m_pChild->WaitUntil([&] { return sscanf(m_pChild->GetStdout().c_str(), "udp %u tcp %u", &uiUdp, &uiTcp) == 2; }, 10000);
        m_usUdpPort = static_cast<uint16_t>(uiUdp);
        m_usTcpPort = static_cast<uint16_t>(uiTcp);
    }
    // The end of its standard input ends it.
    ~CEchoServerProcess()
    {
        m_pChild->CloseInput();
        m_pChild->Wait(5000);
    }
    CEchoServerProcess(const CEchoServerProcess&) = delete;
    CEchoServerProcess& operator=(const CEchoServerProcess&) = delete;

    bool     IsUp() const { return m_usUdpPort != 0 && m_usTcpPort != 0; }
    uint16_t GetUdpPort() const { return m_usUdpPort; }
    uint16_t GetTcpPort() const { return m_usTcpPort; }
    pid_t    GetPid() const { return m_pChild->GetPid(); }

private:
    std::unique_ptr<CRunningChild> m_pChild;
    uint16_t                       m_usUdpPort = 0;
    uint16_t                       m_usTcpPort = 0;
};
