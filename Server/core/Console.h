// The core's console output. PrintMessage is the core's own print (banner,
// start-up failures, loader and mod manager errors): into the full-screen
// console while one is open, to standard output otherwise. Silent mode does
// not suppress it.
#pragma once

void PrintMessage(const char* szFormat, ...) __attribute__((format(printf, 1, 2)));
