// What the operator must see of a start-up that fails. Everything the core
// and the mod print from the console's opening until the mod has started is
// kept (the transcript), so that it can be shown again on the normal screen
// once the full-screen console that showed it has closed. In daemon mode the
// detached server also sends it to the process the operator started, which
// waits for the outcome: it ends with 0 once the mod has started, and
// otherwise prints the transcript and ends as the server did.
//
//     OpenStartupChannel();                 // before the fork, "-d" only
//     if (fork() != 0) WaitForStartupOutcome(pid);   // never returns
//     UseStartupChannelInChild();
//     BeginStartupTranscript();  ...  EndStartupTranscript();
#pragma once

#include "SString.h"

#include <cstddef>
#include <sys/types.h>

// Starts a new transcript; the previous one is dropped.
void BeginStartupTranscript();
// Kept while a transcript is being taken, and sent on in daemon mode.
void RecordStartupText(const char* pText, size_t uiLength);
// The mod has started: the transcript is dropped, and the waiting process
// is told so and let go; it prints the warnings of the transcript and then
// strStartedLine.
void EndStartupTranscript(const SString& strStartedLine = SString());
// The text kept since BeginStartupTranscript, at most its last 64 KiB.
const SString& GetStartupTranscript();

// The channel from the detached server to the process that started it;
// false when it cannot be made (the parent then ends at once, as if the
// start had succeeded).
bool OpenStartupChannel();
void UseStartupChannelInChild();
// The parent's side: relays the transcript of a failed start to standard
// output and ends with the server's status; once the mod has started, it
// prints the transcript's "WARNING: " lines and the started line and ends
// with 0. Never returns.
[[noreturn]] void WaitForStartupOutcome(pid_t childPid);
