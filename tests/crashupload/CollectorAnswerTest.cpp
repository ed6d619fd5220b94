#include "CollectorAnswer.h"

#include <gtest/gtest.h>

TEST(CollectorAnswer, SortsAnswersIntoDoneTryAgainAndRefused)
{
    struct SCase
    {
        const char* szName;
        int         iStatus;
        bool        bTransient;
        bool        bStopped;
        EAnswerKind eKind;
    };
    const SCase cases[] = {
        { "200", 200, false, false, EAnswerKind::Done },
        { "202", 202, false, false, EAnswerKind::Done },
        { "429", 429, false, false, EAnswerKind::TryAgain },
        { "500", 500, false, false, EAnswerKind::TryAgain },
        { "503", 503, false, false, EAnswerKind::TryAgain },
        { "time-out or refused", 0, true, false, EAnswerKind::TryAgain },
        { "400", 400, false, false, EAnswerKind::Refused },
        { "413", 413, false, false, EAnswerKind::Refused },
        { "404", 404, false, false, EAnswerKind::Refused },
        { "redirect, not followed", 301, false, false, EAnswerKind::Failed },
        { "TLS failure", 0, false, false, EAnswerKind::Failed },
        { "stopped", 0, true, true, EAnswerKind::Failed },
    };
    for (const SCase& row : cases)
    {
        SCOPED_TRACE(row.szName);
        SCollectorAnswer answer;
        answer.iStatus = row.iStatus;
        answer.bTransient = row.bTransient;
        answer.bStopped = row.bStopped;
        EXPECT_EQ(ClassifyAnswer(answer), row.eKind);
    }
}

TEST(CollectorAnswer, ReadsSocorroAndJsonCrashIds)
{
    struct SCase
    {
        const char* szBody;
        const char* szId;
    };
    const SCase cases[] = {
        { "CrashID=bp-6fa6c9a6-8d4e-4c1f-9a0e-d7a1b2220103\n", "bp-6fa6c9a6-8d4e-4c1f-9a0e-d7a1b2220103" },
        { "CrashID=bp-6fa6c9a6-8d4e-4c1f-9a0e-d7a1b2220103", "bp-6fa6c9a6-8d4e-4c1f-9a0e-d7a1b2220103" },
        { "Status=ok\nCrashID=bp-1\r\n", "bp-1" },
        { "{\"id\":\"fc6d8c0c43fc4630ad850ee518f1b9d0\"}", "fc6d8c0c43fc4630ad850ee518f1b9d0" },
        { "{ \"id\" : \"abc\", \"other\": 1 }", "abc" },
        { "{\"event\": {\"idle\": 1}, \"id\": \"def\"}", "def" },
        { "{\"id\": 17}", "" },
        { "{}", "" },
        { "OK", "" },
        { "NotCrashID=bp-2", "" },
    };
    for (const SCase& row : cases)
    {
        SCOPED_TRACE(row.szBody);
        EXPECT_EQ(ReadCrashId(row.szBody), row.szId);
    }
}

TEST(CollectorAnswer, QuotesTheFirst200BytesWithoutControlCharacters)
{
    EXPECT_EQ(QuoteBody("too\tlarge\r\n\x1b[2J\x7f" "caf\xc3\xa9"), "too?large???[2J?caf\xc3\xa9");
    const std::string strLong = std::string(199, 'a') + "bc";
    EXPECT_EQ(QuoteBody(strLong), std::string(199, 'a') + "b");
    EXPECT_EQ(QuoteBody(""), "");
}
