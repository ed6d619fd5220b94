// How the core reports a library it could not load (a module, the mod, the
// HTTP client library): on its console, with PrintMessage, so the line
// reaches the full-screen console, the start-up transcript and the detached
// log like the core's other messages. The core's CDynamicLibrary objects are
// made with it.
#pragma once

void ReportLoadFailureOnConsole(const char* szPath, const char* szError);
