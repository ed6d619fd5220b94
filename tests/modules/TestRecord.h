// What the three test modules (network, XML, mod) share: the record file
// they append one line per call to, the process command line through which a
// test chooses their behaviour, and small text helpers. Each module compiles
// its own copy, so nothing here is shared across module boundaries.
//
//     TestRecord("CheckCompatibility %#x %u", uiVersion, uiValue);
#pragma once

#include <string>
#include <vector>

// The process's own argv, read from /proc/self/cmdline: the network and XML
// modules receive no arguments, yet see the same options the mod does.
const std::vector<std::string>& TestProcessArguments();

// The value after the first argument equal to szOption, or null.
const char* TestOptionValue(const char* szOption);
bool        TestHasOption(const char* szOption);

// Appends one formatted line plus "\n" to the file named by "--test-record"
// (else by the environment variable KVX_TEST_RECORD), in one write with
// O_APPEND, so that lines of several modules and processes never mix. Does
// nothing when neither names a file.
void TestRecord(const char* szFormat, ...) __attribute__((format(printf, 1, 2)));

// The path under which the dynamic loader opened the module that contains
// this code, as the loader was given it.
std::string TestOwnModulePath();

// C-style escapes: \xNN (one or two hex digits), \n, \t, \r, \\ .
std::string TestUnescape(const std::string& strText);

// Microseconds of CLOCK_MONOTONIC, the same clock in every process.
long long TestMonotonicMicroseconds();
