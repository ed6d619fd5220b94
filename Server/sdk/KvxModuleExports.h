// The exports by which the core binds the modules it loads at run time: the
// network module "net.so", the XML module "xmll.so" and the game mod. Each is
// a plain function with an unmangled name; a module defines the ones that
// belong to it with these exact shapes, for example
//
//     extern "C" KVX_MODULE_EXPORT CModServer* InitServer() { return &g_Mod; }
#pragma once

#include <cstdint>

class CModServer;

#define KVX_MODULE_EXPORT __attribute__((visibility("default")))

// Network module version that this core expects from "CheckCompatibility".
constexpr uint32_t KVX_NET_MODULE_VERSION = 0xAB;

extern "C"
{
    // "CheckCompatibility" is called in two ways:
    //  - (KVX_NET_MODULE_VERSION, 1): non-zero answers that the module is
    //    compatible, zero that it refuses;
    //  - after a refusal, (1, address of a uint32_t preset to 0): the module
    //    writes its own version number there; the result is ignored.
    // The second argument is pointer-sized so that it carries either.
    typedef int32_t (*pfnCheckCompatibility)(uint32_t uiVersion, uintptr_t uiValueOrAddress);

    // "InitNetServerInterface": the network interface handed on to the mod,
    // or null on failure. The core never calls or frees it.
    typedef void* (*pfnInitNetServerInterface)();

    // "InitXMLInterface": given the mod directory, the XML interface handed on
    // to the mod, or null on failure. The core never calls or frees it.
    typedef void* (*pfnInitXMLInterface)(const char* szModDirectory);

    // "InitServer": the mod's server object, or null on failure. The core
    // never destroys it.
    typedef CModServer* (*pfnInitServer)();

    // "GetPendingWorkDescriptor", optional: a descriptor that becomes
    // readable when the mod has pending work, or -1 for none. The core looks
    // the export up once after "InitServer" and calls it once, after Startup
    // has succeeded; the descriptor must then stay open until Shutdown.
    // With it, the idle sleep's first part is the minimum sleep limited to
    // 0 to 50 ms (a minimum of 0 or less: no first sleep, so that work that
    // comes right after a frame starts the next one at once; a mod bounds its
    // frame rate under a flood by asking for a first sleep after a busy
    // frame), and the rest is one poll on the descriptor (and on the
    // console's keys and the quit signals) until the maximum sleep has
    // passed, in place of the 1-ms naps (at most 50): the mod may choose a
    // long idle frame, which still ends as soon as the descriptor is readable,
    // a key comes or a quit is asked for, and HasPendingWork is asked once per
    // sleep instead of once per millisecond. Without the descriptor the
    // first sleep stays 1 to 50 ms.
    // The core only polls the descriptor: it never reads, writes or closes
    // it. A descriptor that is not open, or is closed while the mod runs, is
    // dropped with one warning line, and the sleep naps as without one.
    // Readiness should be level-triggered and last until the mod has taken
    // the work (Pulse): a descriptor that stays readable with nothing to do
    // ends every idle sleep after its first part.
    typedef int32_t (*pfnGetPendingWorkDescriptor)();

    // "GetMetricsText", optional: the mod's own metrics for the server's
    // metrics endpoint ("--metrics"), as lines of the Prometheus text
    // format 0.0.4. The core looks the export up once after "InitServer"
    // and, while the endpoint is on, calls it on the main thread (between
    // two frames, never during Pulse) at most once a second, with a buffer
    // of KVX_MOD_METRICS_TEXT_SIZE bytes. The mod writes its text there (no
    // terminating zero needed) and answers the text's length; an answer
    // above uiSize says the text did not fit, and its last, cut line is left
    // out. The core checks every line before it joins the page: a line that
    // is not HELP, TYPE or a sample with a valid name and labels, that
    // names one of the core's own families (kvx_frames_total, process_...,
    // see docs/metrics.md), or that repeats a series or a family that came
    // before is left out and counted in kvx_mod_metrics_invalid_lines_total.
    // Name the mod's families with a prefix of its own (kvx_<mod>_...).
    typedef uint32_t (*pfnGetMetricsText)(char* pBuffer, uint32_t uiSize);
}

// The size of the buffer the core passes to "GetMetricsText".
constexpr uint32_t KVX_MOD_METRICS_TEXT_SIZE = 64 * 1024;
