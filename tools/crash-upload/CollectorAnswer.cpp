/*
 * Sorts a collector's answer into an outcome by its status alone, and picks out of the body either
 * the crash id or a short printable quote. The functions share no state and read only what they
 * are given.
 */
#include "CollectorAnswer.h"

namespace
{
    constexpr size_t QUOTED_BYTES = 200;
}

EAnswerKind ClassifyAnswer(const SCollectorAnswer& answer)
{
    // A stop request outranks the transient flag, so a transfer that was ended on purpose is not
    // tried again.
    if (answer.iStatus == 0)
        return answer.bTransient && !answer.bStopped ? EAnswerKind::TryAgain : EAnswerKind::Failed;
    if (answer.iStatus >= 200 && answer.iStatus < 300)
        return EAnswerKind::Done;
    // Tested before the 4xx range below, which would otherwise turn 429 into a final refusal.
    if (answer.iStatus == 429 || (answer.iStatus >= 500 && answer.iStatus < 600))
        return EAnswerKind::TryAgain;
    if (answer.iStatus >= 400 && answer.iStatus < 500)
        return EAnswerKind::Refused;
    return EAnswerKind::Failed;
}

SString ReadCrashId(const SString& strBody)
{
    const auto readUntil = [&](size_t uiStart, const char* szStops) {
        const size_t uiEnd = strBody.find_first_of(szStops, uiStart);
        return SString(strBody.substr(uiStart, uiEnd == std::string::npos ? std::string::npos : uiEnd - uiStart));
    };

    // Socorro: "CrashID=bp-<uuid>" on a line of its own.
    const size_t uiCrashId = strBody.find("CrashID=");
    if (uiCrashId != std::string::npos && (uiCrashId == 0 || strBody[uiCrashId - 1] == '\n'))
        return readUntil(uiCrashId + 8, "\r\n \t");

    // JSON: the string value of "id", as in {"id":"<hex>"}.
    for (size_t uiAt = strBody.find("\"id\""); uiAt != std::string::npos; uiAt = strBody.find("\"id\"", uiAt + 4))
    {
        size_t uiValue = strBody.find_first_not_of(" \t\r\n", uiAt + 4);
        // An "id" that is a value, not a key, has no colon after it and is passed over:
        // {"type":"id","id":"ab"} gives ab.
        if (uiValue == std::string::npos || strBody[uiValue] != ':')
            continue;
        uiValue = strBody.find_first_not_of(" \t\r\n", uiValue + 1);
        if (uiValue == std::string::npos || strBody[uiValue] != '"')
            continue;
        return readUntil(uiValue + 1, "\"\\");
    }
    return "";
}

SString QuoteBody(const SString& strBody)
{
    SString strQuoted = strBody.substr(0, QUOTED_BYTES);
    for (char& c : strQuoted)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    return strQuoted;
}
