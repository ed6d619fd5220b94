// Matching of names against shell-style wildcard patterns, as the directory
// listing uses it: "?" stands for exactly one byte, "*" for any run of bytes
// (possibly none), every other byte for itself. Byte-wise and case-sensitive.
//
//     SharedUtil::WildcardMatch("*.txt", "notes.txt");   // true
#pragma once

namespace SharedUtil
{
    // Both texts must be non-null; a null one stops the process.
    [[nodiscard]] bool WildcardMatch(const char* wild, const char* string);
}
