// What the main thread knows of the server's frames at one moment, as the
// metrics page shows it: the counters, the three frame histograms and the
// mod's checked metric lines. The main thread fills one at most once a
// second and hands it over whole (CMetricsPublisher); nothing in it changes
// afterwards.
#pragma once

#include "CMetricsHistogram.h"
#include "SString.h"

#include <cstdint>

struct SMetricsSnapshot
{
    uint64_t          ullResets = 0;
    int32_t           iFrameRateLimit = 0;   // the mod's last choice; 0 for none
    uint64_t          ullConsoleLines = 0;
    uint64_t          ullConsoleLinesDropped = 0;
    CMetricsHistogram frameWork;             // frame start to its sleep
    CMetricsHistogram frameInterval;         // frame start to the next frame's start
    CMetricsHistogram pulse;                 // the mod's Pulse alone
    uint64_t          ullSystemdFailures = 0;
    uint64_t          ullAgonesFailures = 0;
    // The mod's lines that passed the check, each ending with a newline.
    SString           strModText;
    uint64_t          ullModInvalidLines = 0;
};
