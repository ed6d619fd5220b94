// Crash reporting: at a fatal signal the process leaves a minidump, a text
// crash report and the pending-upload files in
// <base directory>/mods/deathmatch/dumps.
#pragma once

#include "SString.h"

// Called by every run unless "-x" was given, before daemonising and before
// the console opens. strBaseDirectory is the "-D" text, or empty for the
// current directory. The exception handler is created once per process.
// False, with the warning for the operator in strProblem ("Crash dumps
// cannot be written to DIR: REASON"), when the dump directory cannot be
// created or written to; the handler is installed all the same.
bool InstallCrashHandler(const SString& strBaseDirectory, SString& strProblem);

// The descriptor of the detached server's log, or -1: the line the crash
// path prints to standard error goes there too, stamped as the log's lines.
void SetCrashLogDescriptor(int iFd);

// Takes the handlers off and frees what the handler reserved; the next
// InstallCrashHandler creates it again. For the end of Run, so that nothing
// in the process points into the core once it has returned.
void RemoveCrashHandler();

// Called by the main loop, often: once a day it rebuilds the local-time
// table that names the files of a crash, which covers 400 days from its
// building, so that a server that runs for years names them right.
void KeepCrashTimeCurrent();
