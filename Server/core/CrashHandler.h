// Crash reporting: at a fatal signal the process leaves a minidump, a text
// crash report and the pending-upload files in
// <base directory>/mods/deathmatch/dumps.
#pragma once

#include "SString.h"

// Called by every run unless "-x" was given, before daemonising and before
// the console opens. strBaseDirectory is the "-D" text, or empty for the
// current directory. The exception handler is created once per process.
void InstallCrashHandler(const SString& strBaseDirectory);

// Takes the handlers off and frees what the handler reserved; the next
// InstallCrashHandler creates it again. For the end of Run, so that nothing
// in the process points into the core once it has returned.
void RemoveCrashHandler();

// Called by the main loop, often: once a day it rebuilds the local-time
// table that names the files of a crash, which covers 400 days from its
// building, so that a server that runs for years names them right.
void KeepCrashTimeCurrent();
