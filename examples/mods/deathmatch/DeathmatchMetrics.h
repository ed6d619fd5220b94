// The example mod's metric lines for the server's metrics endpoint (the
// export "GetMetricsText"): its players, the queries it answered by kind
// and the datagrams it dropped by reason, and its remote console's
// connections, logins by result and bans, in the Prometheus text format.
//
//     SDeathmatchFigures figures = ...;
//     SString strText = FormatDeathmatchMetrics(figures);
#pragma once

#include "CQueryResponder.h"
#include "CRemoteConsole.h"
#include "SString.h"

#include <cstdint>

struct SDeathmatchFigures
{
    int                    iPlayers = 0;
    int                    iMaxPlayers = 0;
    const CQueryResponder* pResponder = nullptr;
    // Null while the remote console is off: its families are left out.
    const CRemoteConsole*  pRemoteConsole = nullptr;
};

SString FormatDeathmatchMetrics(const SDeathmatchFigures& figures);
