// What the fleet orchestrator gave this game server: the address of its node
// and its ports by name, from the GameServer that the SDK server beside it
// answers for GET /gameserver (status.address, status.ports). Read once, at
// the first start and before the mod starts, so that the mod can listen on
// or advertise the node's port; when it cannot be read the server warns once
// and the mod keeps its configured port.
//
//     CAgonesGameServer gameServer;
//     gameServer.ReadFromEnvironment();
//     if (unsigned int uiPort = gameServer.GetPort("game")) ...
#pragma once

#include "SString.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// The SDK server's port from AGONES_SDK_HTTP_PORT; 0 when it is not set or
// not a port number (1..65535, digits only), and then, for a value that is
// set, the reason in pstrProblem.
unsigned int ReadAgonesSdkPort(SString* pstrProblem = nullptr);

class CAgonesGameServer
{
public:
    // Each request's connect and total time-out.
    static constexpr long REQUEST_TIMEOUT_MS = 2000;
    // The SDK server may come up just after the game server: a request that
    // gets no answer is tried again after 250 ms, then twice as long each
    // time, until this long after the first.
    static constexpr uint64_t READ_PATIENCE_MS = 5000;
    static constexpr uint64_t RETRY_FIRST_MS = 250;
    // A GameServer is a few kilobytes; a longer answer is refused.
    static constexpr size_t MAX_ANSWER_SIZE = 1024 * 1024;

    // Nothing outside a fleet (see ReadAgonesSdkPort); else Read, and one
    // warning when it fails.
    void ReadFromEnvironment();
    // GET /gameserver from the SDK server on 127.0.0.1:uiSdkPort, then Parse;
    // false with the reason.
    bool Read(unsigned int uiSdkPort, SString& strProblem);
    // Takes the address and the ports from the GameServer's JSON; false with
    // the reason, and nothing taken, when it has no address and ports yet or
    // is not a GameServer.
    bool Parse(const SString& strBody, SString& strProblem);

    // Empty until a GameServer with an address and ports was read.
    const SString& GetAddress() const { return m_strAddress; }
    // The node's port of the port named szName; 0 when there is none.
    unsigned int GetPort(const char* szName) const;

private:
    struct SPort
    {
        SString      strName;
        unsigned int uiPort;
    };

    SString            m_strAddress;
    std::vector<SPort> m_Ports;
};
