/*
 * Writes the whole page as one string in a fixed order, with each family's HELP and TYPE lines
 * directly before its samples. Most of the core's figures come from the snapshot, the frame count
 * and the process metrics from the other arguments, and the mod's text is joined unchanged at the
 * end. The core names written here also stand in the list behind IsCoreMetricName, which keeps the
 * mod from reporting them a second time; a name added here must be added there.
 */
#include "MetricsPage.h"

#include "ProcessMetrics.h"
#include "SMetricsSnapshot.h"
#include "Version.h"

#include <cinttypes>

namespace
{
    // The ABI the core was built for, as the build label shows it.
    constexpr const char* BUILD_ABI = sizeof(void*) == 8 ? "x86_64" : "i386";

    void AppendFamily(SString& strOut, const char* szName, const char* szType, const char* szHelp)
    {
        strOut += SString("# HELP %s %s\n# TYPE %s %s\n", szName, szHelp, szName, szType);
    }

    void AppendCounter(SString& strOut, const char* szName, const char* szHelp, uint64_t ullValue)
    {
        AppendFamily(strOut, szName, "counter", szHelp);
        strOut += SString("%s %" PRIu64 "\n", szName, ullValue);
    }
}

SString RenderMetricsPage(const SMetricsSnapshot* pSnapshot, uint64_t ullFrames, const SProcessMetrics& process)
{
    // Takes the place of a null snapshot so that the code below needs no null checks; it must live
    // as long as the reference bound to it.
    const SMetricsSnapshot none;
    const SMetricsSnapshot& snapshot = pSnapshot ? *pSnapshot : none;
    SString                 strPage;
    strPage.reserve(4096 + snapshot.strModText.size());

    AppendFamily(strPage, "kvx_build_info", "gauge", "The server core's version and ABI; always 1.");
    strPage += SString("kvx_build_info{version=\"%d.%d.%d\",abi=\"%s\"} 1\n", KVX_VERSION_MAJOR, KVX_VERSION_MINOR, KVX_VERSION_MAINTENANCE, BUILD_ABI);
    AppendCounter(strPage, "kvx_frames_total", "Frames the main loop has run.", ullFrames);
    snapshot.frameWork.AppendText(strPage, "kvx_frame_work_seconds", "Time from a frame's start to its sleep: console, input and the mod's Pulse.");
    snapshot.frameInterval.AppendText(strPage, "kvx_frame_interval_seconds", "Time from one frame's start to the next one's.");
    snapshot.pulse.AppendText(strPage, "kvx_pulse_seconds", "Time the mod's Pulse took.");
    AppendFamily(strPage, "kvx_frame_rate_limit", "gauge", "The frame rate the mod asks for, in frames per second; 0 for none.");
    strPage += SString("kvx_frame_rate_limit %d\n", static_cast<int>(snapshot.iFrameRateLimit));
    AppendCounter(strPage, "kvx_resets_total", "Restarts of the server by the reset command.", snapshot.ullResets);
    AppendCounter(strPage, "kvx_console_lines_total", "Lines printed on the console.", snapshot.ullConsoleLines);
    AppendCounter(strPage, "kvx_console_lines_dropped_total", "Lines of console output dropped because standard output was not read in time.",
                  snapshot.ullConsoleLinesDropped);
    // Two samples share this family, so the header is written once and the samples by hand; a
    // second AppendCounter would repeat HELP and TYPE.
    AppendFamily(strPage, "kvx_lifecycle_notifications_failed_total", "counter",
                 "Messages to a supervisor (service manager, fleet SDK server) that did not get through.");
    strPage += SString("kvx_lifecycle_notifications_failed_total{backend=\"agones\"} %" PRIu64 "\n", snapshot.ullAgonesFailures);
    strPage += SString("kvx_lifecycle_notifications_failed_total{backend=\"systemd\"} %" PRIu64 "\n", snapshot.ullSystemdFailures);
    AppendCounter(strPage, "kvx_mod_metrics_invalid_lines_total", "Lines of the mod's metrics that were left out as invalid.",
                  snapshot.ullModInvalidLines);
    AppendProcessMetrics(strPage, process);
    // Needs no newline around it: the text above ends with one, and CheckModMetricsText ends each
    // line it passes with one.
    strPage += snapshot.strModText;
    return strPage;
}
