// The metrics page in the text format 0.0.4: the build, the main loop's
// figures from the latest snapshot (zeros before the first), the process
// metrics and the mod's checked lines last.
#pragma once

#include "SString.h"

#include <cstdint>

struct SMetricsSnapshot;
struct SProcessMetrics;

// pSnapshot may be null; ullFrames is the frame count as of now.
SString RenderMetricsPage(const SMetricsSnapshot* pSnapshot, uint64_t ullFrames, const SProcessMetrics& process);
