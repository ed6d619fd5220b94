// UTF-8 text as the UTF-16 units of the dump's strings (module names, the
// system description), converted in pieces into a fixed buffer. A byte that
// starts no valid sequence gives one U+FFFD, and so does a code point beyond
// U+10FFFF; code points above U+FFFF become surrogate pairs. No heap: safe
// in the crash context.
//
//     const char* pCount = szName;
//     const size_t uiUnits = Utf8ToUtf16(pCount, pEnd, nullptr, 0);   // only counts
//     for (const char* p = szName; p < pEnd;)
//         Emit(units, Utf8ToUtf16(p, pEnd, units, 128));
#pragma once

#include <cstddef>
#include <cstdint>

namespace CrashDump
{
    // Converts from pText up to pEnd into at most uiRoom units of pOut,
    // never splitting a pair, moves pText past what it converted and
    // answers the units. With pOut null it converts everything, writes
    // nothing and answers the count.
    size_t Utf8ToUtf16(const char*& pText, const char* pEnd, uint16_t* pOut, size_t uiRoom);
}
