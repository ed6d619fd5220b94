// What the crash tests share: the table of crash kinds with the signal and
// the function each must show, a secret for the environment check, the dump
// files of a directory, and the checks that both readers accept a dump.
#pragma once

// Which sanitizer the flavour builds with; both compilers, both spellings.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KVX_TEST_ASAN 1
#endif
#if __has_feature(thread_sanitizer)
#define KVX_TEST_TSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(KVX_TEST_ASAN)
#define KVX_TEST_ASAN 1
#endif
#if defined(__SANITIZE_THREAD__) && !defined(KVX_TEST_TSAN)
#define KVX_TEST_TSAN 1
#endif

#include "MinidumpReaders.h"

#include <string>
#include <vector>

struct SCrashKind
{
    const char* szKind;       // the name the crash programs take
    int         iSignal;
    const char* szFunction;   // must be in the crashed thread's top frames
};

// The kinds every crash program runs, in the order of CrashKinds.h.
const std::vector<SCrashKind>& CrashKinds();
const char*                    SignalName(int iSignal);

// The sanitizer flavours own the fatal signals: these options leave them
// to the program, for ASan and TSan alike.
std::vector<std::string> SanitizerEnvironment();
// True, with the reason printed, for a kind that a sanitizer's own
// allocator makes meaningless (double free, the C library's allocator lock).
bool SkippedUnderSanitizer(const SCrashKind& kind);

// A value that occurs nowhere else: planted in the crashed process's
// environment, it must not be in the dump.
std::string UniqueSecret();

// Files in the directory whose names end with the suffix, sorted.
std::vector<std::string> FilesEndingWith(const std::string& strDirectory, const std::string& strSuffix);
unsigned int             FileMode(const std::string& strPath);
bool                     PathExists(const std::string& strPath);

// How many frames from the top count as "the top frames": the abort kinds
// pass through raise, abort and the allocator's own check first.
constexpr size_t CRASH_TOP_FRAMES = 10;

// Runs the three readers on the dump and checks what each shows.
void ExpectDumpReadable(const std::string& strDump, const SCrashKind& kind, const CSymbolStore& symbols);
