// What a crash collector's answer means for a dump, and what of it is shown.
// 2xx takes the dump; 429, 5xx, a time-out and a refused connection are
// worth another try; any other 4xx refuses the dump for good.
//
//     SCollectorAnswer answer = client.Send(form);
//     if (ClassifyAnswer(answer) == EAnswerKind::Done)
//         strId = ReadCrashId(answer.strBody);   // "bp-..." or a JSON "id"
#pragma once

#include "SString.h"

struct SCollectorAnswer
{
    int     iStatus = 0;              // 0: no HTTP answer
    SString strBody;
    long    lRetryAfterSeconds = -1;  // -1: no Retry-After
    SString strTransportError;        // why there was no answer
    bool    bTransient = false;       // no answer, but one may come later (time-out, refused)
    bool    bStopped = false;         // a stop request ended the transfer
};

enum class EAnswerKind
{
    Done,      // 2xx
    TryAgain,  // 429, 5xx, time-out, refused connection
    Refused,   // any other 4xx
    Failed,    // anything else: not sent, not tried again in this run
};

EAnswerKind ClassifyAnswer(const SCollectorAnswer& answer);

// The crash id of a 2xx body: Socorro's "CrashID=bp-..." or a JSON body's
// "id"; empty when there is none.
SString ReadCrashId(const SString& strBody);

// The first 200 bytes of the body, control characters shown as "?".
SString QuoteBody(const SString& strBody);
