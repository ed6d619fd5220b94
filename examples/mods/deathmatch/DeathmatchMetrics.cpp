/*
 * Turns one set of server figures into a single text of metric families. Family() writes a
 * metric's two header lines and Sample() one labelled value; both append to the same string, so a
 * family's header has to come before its samples. The player figures are written on every call,
 * while the query and remote-console parts depend on their pointers. Counts are only read here,
 * not reset, so one call does not disturb the totals the next one reports.
 */
#include "DeathmatchMetrics.h"

#include <cinttypes>

namespace
{
    void Family(SString& strOut, const char* szName, const char* szType, const char* szHelp)
    {
        strOut += SString("# HELP %s %s\n# TYPE %s %s\n", szName, szHelp, szName, szType);
    }

    // The label value goes between the quotes unescaped, so it must hold no quote, backslash or
    // line break; the literals in the tables below meet this. With "kind", "info" and 12 the line
    // ends in {kind="info"} 12.
    void Sample(SString& strOut, const char* szName, const char* szLabel, const char* szValue, uint64_t ullCount)
    {
        strOut += SString("%s{%s=\"%s\"} %" PRIu64 "\n", szName, szLabel, szValue, ullCount);
    }
}

SString FormatDeathmatchMetrics(const SDeathmatchFigures& figures)
{
    SString strOut;
    Family(strOut, "kvx_deathmatch_players", "gauge", "Players on the server.");
    strOut += SString("kvx_deathmatch_players %d\n", figures.iPlayers);
    Family(strOut, "kvx_deathmatch_max_players", "gauge", "Players the server takes at most.");
    strOut += SString("kvx_deathmatch_max_players %d\n", figures.iMaxPlayers);

    // Without a responder both query families are left out, rather than shown as zeros.
    if (const CQueryResponder* pResponder = figures.pResponder)
    {
        // Only the kinds listed here get a sample, so a new EQueryKind needs a row too.
        static const struct
        {
            EQueryKind  eKind;
            const char* szName;
        } KINDS[] = {
            { EQueryKind::Info, "info" }, { EQueryKind::Players, "players" }, { EQueryKind::Rules, "rules" }, { EQueryKind::Challenge, "challenge" },
        };
        Family(strOut, "kvx_deathmatch_queries_total", "counter", "Query requests answered, by kind (challenge: the answer that asks for one).");
        for (const auto& kind : KINDS)
            Sample(strOut, "kvx_deathmatch_queries_total", "kind", kind.szName, pResponder->GetAnsweredCount(kind.eKind));

        static const struct
        {
            EDropReason eReason;
            const char* szName;
        } REASONS[] = {
            { EDropReason::Short, "short" }, { EDropReason::Oversized, "oversized" }, { EDropReason::Malformed, "malformed" }, { EDropReason::Unknown, "unknown" },
        };
        Family(strOut, "kvx_deathmatch_dropped_datagrams_total", "counter", "Datagrams on the query port left without an answer, by reason.");
        for (const auto& reason : REASONS)
            Sample(strOut, "kvx_deathmatch_dropped_datagrams_total", "reason", reason.szName, pResponder->GetDroppedCount(reason.eReason));
    }

    if (const CRemoteConsole* pConsole = figures.pRemoteConsole)
    {
        Family(strOut, "kvx_deathmatch_rcon_connections", "gauge", "Open remote-console connections.");
        strOut += SString("kvx_deathmatch_rcon_connections %d\n", pConsole->GetConnectionCount());
        // Count has no row because it is the size of the login array: GetLoginCount() would read
        // past the end with it.
        static const struct
        {
            CRemoteConsole::ELogin eResult;
            const char*            szName;
        } RESULTS[] = {
            { CRemoteConsole::ELogin::Accepted, "accepted" },
            { CRemoteConsole::ELogin::WrongPassword, "wrong_password" },
            { CRemoteConsole::ELogin::Refused, "refused" },
        };
        Family(strOut, "kvx_deathmatch_rcon_logins_total", "counter", "Remote-console logins, by result (refused: from a banned address).");
        for (const auto& result : RESULTS)
            Sample(strOut, "kvx_deathmatch_rcon_logins_total", "result", result.szName, pConsole->GetLoginCount(result.eResult));
        Family(strOut, "kvx_deathmatch_rcon_bans_total", "counter", "Addresses banned from the remote console for guessing passwords.");
        strOut += SString("kvx_deathmatch_rcon_bans_total %" PRIu64 "\n", pConsole->GetBanCount());
    }
    return strOut;
}
