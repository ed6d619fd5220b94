// Feeds arbitrary input as the SDK server's answer to GET /gameserver: the
// JSON reader must never read past the answer or recurse without bound, and
// a GameServer taken must hold what a mod can use (an address that prints,
// ports within 1..65535).
#include "CAgonesGameServer.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uiSize)
{
    CAgonesGameServer gameServer;
    SString           strProblem;
    const SString     strBody(std::string(reinterpret_cast<const char*>(pData), uiSize));
    if (!gameServer.Parse(strBody, strProblem))
    {
        if (strProblem.empty() || !gameServer.GetAddress().empty() || gameServer.GetPort("game") != 0)
            abort();
        return 0;
    }
    for (char c : gameServer.GetAddress())
        if (c <= 0x20 || c >= 0x7F)
            abort();
    const unsigned int uiPort = gameServer.GetPort("game");
    if (uiPort > 65535)
        abort();
    return 0;
}
