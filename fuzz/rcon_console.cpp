// The remote console's packet handling over the fake network module, frame
// by frame: the input is a script of steps that connect clients from a few
// addresses (IPv4 and IPv6, some in one /64), give them bytes in chunks
// (well-formed logins and commands among raw bytes), end their input,
// pulse the console, jump the clock and set the bytes a send may take (0:
// the system's buffer is full). After every step it checks what the fake
// module saw: each byte sent is part of a well-formed packet, nothing is
// sent to, read from or closed on a closed handle, no receive reaches into
// a client's next packet, and at most 8 connections are open.
#include "CFakeNetServer.h"
#include "CRemoteConsole.h"
#include "RconPacket.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace
{
    const char PASSWORD[] = "fuzz password";

    // The script's bytes, read as they are needed; zeros once they run out.
    class CScript
    {
    public:
        CScript(const uint8_t* pData, size_t uiSize) : m_pData(pData), m_uiSize(uiSize) {}
        bool     AtEnd() const { return m_uiAt >= m_uiSize; }
        uint8_t  Byte() { return m_uiAt < m_uiSize ? m_pData[m_uiAt++] : 0; }
        uint16_t Word() { return static_cast<uint16_t>(Byte() | Byte() << 8); }
        std::string Bytes(size_t uiCount)
        {
            const size_t uiTaken = std::min(uiCount, m_uiSize - std::min(m_uiAt, m_uiSize));
            std::string  strBytes(reinterpret_cast<const char*>(m_pData + m_uiAt), uiTaken);
            m_uiAt += uiTaken;
            return strBytes;
        }

    private:
        const uint8_t* m_pData;
        size_t         m_uiSize;
        size_t         m_uiAt = 0;
    };

    SNetAddress PickAddress(uint8_t ucPick)
    {
        static const uint8_t v6[16] = { 0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1 };
        uint8_t              ucAddress[16];
        std::copy(std::begin(v6), std::end(v6), ucAddress);
        const uint16_t usPort = static_cast<uint16_t>(40000 + ucPick);
        switch (ucPick % 6)
        {
            case 0: return CFakeNetServer::Address4(127, 0, 0, 3, usPort);
            case 1: return CFakeNetServer::Address4(127, 0, 0, 4, usPort);
            case 2: return CFakeNetServer::Address4(10, 0, 0, static_cast<uint8_t>(ucPick), usPort);
            case 3: ucAddress[15] = ucPick; return CFakeNetServer::Address6(ucAddress, usPort);   // one /64
            case 4: ucAddress[7] = ucPick; return CFakeNetServer::Address6(ucAddress, usPort);    // many /64s
            default: return CFakeNetServer::Address4(192, 0, 2, static_cast<uint8_t>(ucPick % 4), usPort);
        }
    }

    // Output of a command: "big N" prints N bytes (up to 20,000), so that
    // long answers are split; everything else one line.
    SString Execute(const SString& strLine)
    {
        if (strLine.StartsWith("big "))
            return SString(std::string(static_cast<size_t>(atoi(strLine.c_str() + 4)) % 20001, 'b'));
        return "ran " + strLine + "\n";
    }

    void Check(const CFakeNetServer& net, const CRemoteConsole& console)
    {
        if (!net.GetFaults().empty())
        {
            fprintf(stderr, "fake network module: %s\n", net.GetFaults().front().c_str());
            abort();
        }
        if (net.GetOpenConnectionCount() > CRemoteConsole::MAX_CONNECTIONS || console.GetConnectionCount() > CRemoteConsole::MAX_CONNECTIONS)
        {
            fprintf(stderr, "%d connections open (the console counts %d)\n", net.GetOpenConnectionCount(), console.GetConnectionCount());
            abort();
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uiSize)
{
    CScript        script(pData, uiSize);
    CFakeNetServer net;
    uint64_t       ullNow = 1000000;
    auto           pConsole = std::make_unique<CRemoteConsole>(&net, PASSWORD, [](const SString&) {}, Execute);
    SString        strError;
    if (!pConsole->Open("", 0, strError))
        abort();
    std::vector<int> clients;
    for (int iStep = 0; iStep < 2000 && !script.AtEnd(); ++iStep)
    {
        const uint8_t ucOp = script.Byte();
        const int     iClient = clients.empty() ? -1 : clients[script.Byte() % clients.size()];
        switch (ucOp % 9)
        {
            case 0:
                if (clients.size() < 64)
                    clients.push_back(net.Connect(PickAddress(script.Byte())));
                break;
            case 1:   // raw bytes
                if (iClient >= 0)
                    net.ClientSends(iClient, script.Bytes(script.Byte()));
                break;
            case 2:   // a well-formed packet: a login (right or wrong) or a command
            {
                if (iClient < 0)
                    break;
                const uint8_t ucKind = script.Byte();
                const int32_t iId = static_cast<int32_t>(script.Word()) - 1;
                std::string   strBody = ucKind % 4 == 0 ? std::string(PASSWORD) : script.Bytes(script.Byte() % 64);
                if (ucKind % 4 == 3)
                    strBody = "big " + std::to_string(script.Word());
                const int32_t types[] = { RCON_AUTH, RCON_AUTH, RCON_EXEC_COMMAND, RCON_EXEC_COMMAND, RCON_RESPONSE_VALUE, 77 };
                net.ClientSends(iClient, MakeRconPacket(iId, ucKind % 4 <= 1 ? RCON_AUTH : types[(ucKind >> 2) % 6], strBody));
                break;
            }
            case 3:
                if (iClient >= 0)
                    net.ClientCloses(iClient);
                break;
            case 4:
                ullNow += script.Byte() % 16;
                pConsole->Pulse(ullNow);
                break;
            case 5:   // a clock jump of up to about 18 minutes
                ullNow += static_cast<uint64_t>(script.Word()) * 16;
                pConsole->Pulse(ullNow);
                break;
            case 6:
            {
                const uint8_t ucBudget = script.Byte();
                net.SetSendBudget(ucBudget % 4 == 0 ? 0 : ucBudget % 4 == 1 ? -1 : ucBudget);
                break;
            }
            case 7:
                if (iClient >= 0)
                    (void)net.TakePackets(iClient);
                break;
            default:
                for (int i = 0; i < 8; ++i)
                    pConsole->Pulse(ullNow += CRemoteConsole::PACKET_GAP_MS);
                break;
        }
        Check(net, *pConsole);
    }
    // Whatever is left is sent or closed within the console's time limits.
    net.SetSendBudget(-1);
    for (int i = 0; i < 64; ++i)
        pConsole->Pulse(ullNow += 100);
    Check(net, *pConsole);
    pConsole.reset();
    if (!net.GetFaults().empty() || net.GetOpenConnectionCount() != 0)
    {
        fprintf(stderr, "after the console closed: %d connections open, %s\n", net.GetOpenConnectionCount(),
                net.GetFaults().empty() ? "no fault" : net.GetFaults().front().c_str());
        abort();
    }
    return 0;
}
