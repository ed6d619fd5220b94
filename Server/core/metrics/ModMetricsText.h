// The check of the mod's metric lines before they join the page, so that a
// faulty mod cannot spoil a scrape: what passes is text format 0.0.4 that
// parses on its own and beside the core's families. A line is left out (and
// counted) when it is not a HELP, TYPE or sample line of that format, when
// it names a family the core reports itself, when it repeats a HELP, a TYPE
// or a series, when its HELP or TYPE comes after the family's samples, or
// when it returns to a family after another one. Empty lines and other
// comments are left out without being counted.
//
//     SString strChecked;
//     const uint64_t ullInvalid = CheckModMetricsText(pText, uiLength, strChecked);
#pragma once

#include "SString.h"

#include <cstddef>
#include <cstdint>

// Appends the lines that pass to strOut (each with its newline) and answers
// how many were left out. A last line without a newline is checked as if it
// had one.
uint64_t CheckModMetricsText(const char* pText, size_t uiLength, SString& strOut);

// Whether the sample or family name is one of the core's own, with the
// suffixes of its histograms.
bool IsCoreMetricName(const char* pName, size_t uiLength);
