// Assertions for impossible conditions. They stay on in every build: a
// failure prints the condition, the source path, the line and the function
// text in the C library's assertion format, then aborts the process.
//
// The source, line and function are given by the caller so that a stop names
// the place operators and tools know it by, whatever file holds the code now:
//
//     KVX_ASSERT_AT(iIndex, "../Shared/sdk/SString", 204,
//                   "bool SString::Split(const SString&, SString*, SString*, int) const");
#pragma once

namespace SharedUtil
{
    [[noreturn]] void AssertFailed(const char* szCondition, const char* szSource, unsigned int uiLine, const char* szFunction);
}

#define KVX_ASSERT_AT(condition, source, line, function) \
    ((condition) ? static_cast<void>(0) : ::SharedUtil::AssertFailed(#condition, source, line, function))

// The same, naming the place where it stands.
#define KVX_ASSERT(condition) KVX_ASSERT_AT(condition, __FILE__, __LINE__, __PRETTY_FUNCTION__)
