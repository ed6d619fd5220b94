// Sums the remote console's log lines that strangers cause (refused
// connects, closes before a login, wrong passwords): the first line of a
// kind is logged as it is, further ones within the period only counted, and
// the count is logged once the period has passed, as
// "rcon: 5,112 connections refused in the last 10 s (8 connections are open)".
// So a spray of connections writes a few lines every 10 s, not one each.
//
//     CRconLogSummary summary(log);
//     summary.Add("connections refused", "rcon 1.2.3.4:5: refused: ...", ullNowMs);
//     summary.Flush(ullNowMs, iOpenConnections);   // once per frame
#pragma once

#include "SString.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>

class CRconLogSummary
{
public:
    using FLog = std::function<void(const SString& strLine)>;

    static constexpr uint64_t PERIOD_MS = 10000;

    explicit CRconLogSummary(FLog log) : m_Log(std::move(log)) {}

    // strKind names what is counted, in the plural ("wrong passwords").
    void Add(const std::string& strKind, const SString& strLine, uint64_t ullNowMs);
    // Logs the counts whose period has passed (all of them with bAll).
    void Flush(uint64_t ullNowMs, int iOpenConnections, bool bAll = false);

private:
    struct SKind
    {
        uint64_t ullLastLine = 0;   // when a line of this kind was last logged
        uint64_t ullCount = 0;      // counted since then
    };

    void LogCount(const std::string& strKind, SKind& kind, uint64_t ullNowMs);

    FLog                         m_Log;
    std::map<std::string, SKind> m_Kinds;
    int                          m_iOpenConnections = 0;   // as the last Flush was told
};

// 5112 as "5,112".
SString FormatCount(uint64_t ullCount);
