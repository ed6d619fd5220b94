// The metrics page in the text format 0.0.4: the build, the main loop's
// figures from the latest snapshot (zeros before the first), the process
// metrics and the mod's checked lines last.
#pragma once

#include "SString.h"

struct SMetricsSnapshot;
struct SProcessMetrics;

// pSnapshot may be null.
SString RenderMetricsPage(const SMetricsSnapshot* pSnapshot, const SProcessMetrics& process);
