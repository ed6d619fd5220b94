// Crash reporting: at a fatal signal the process leaves a minidump, a text
// crash report and the pending-upload files in
// <base directory>/mods/deathmatch/dumps.
#pragma once

#include "SString.h"

// Called by every run unless "-x" was given, before daemonising and before
// the console opens. strBaseDirectory is the "-D" text, or empty for the
// current directory. The exception handler is created once per process.
void InstallCrashHandler(const SString& strBaseDirectory);

// Called by the main loop, often: once a day it rebuilds the local-time
// table that names the files of a crash, which covers 400 days from its
// building, so that a server that runs for years names them right.
void KeepCrashTimeCurrent();
