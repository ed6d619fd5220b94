// Throughput of the XTEA text encoding against the bare block calls it is
// made of: 1 MiB of text is one block call per 4-byte word, chained through
// the block's second word just as the encoding chains them. Prints MB/s of
// each and the ratio of the encoding's time to the block calls' time.
#include "InterleavedRuns.h"
#include "SharedUtil.Xtea.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

using namespace SharedUtil;

namespace
{
    const size_t   TEXT_SIZE = 1024 * 1024;
    const uint32_t KEY[4] = {0x01234567, 0x89ABCDEF, 0xFEDCBA98, 0x76543210};
    const char*    KEY_TEXT = "0123456789ABCDEF";

    SString MakeText()
    {
        std::string strText(TEXT_SIZE, '\0');
        for (size_t i = 0; i < TEXT_SIZE; i++)
            strText[i] = static_cast<char>(i * 131 + (i >> 8));
        return SString(std::move(strText));
    }

    // One block call per word of a 1-MiB text, chained through the second word.
    template <void (*BlockFunction)(const uint32_t*, uint32_t*, const uint32_t*)>
    void BM_Blocks(benchmark::State& state)
    {
        for (auto _ : state)
        {
            uint32_t uiBlock[2] = {0, 0};
            for (uint32_t i = 0; i < TEXT_SIZE / 4; i++)
            {
                uiBlock[0] = i;
                BlockFunction(uiBlock, uiBlock, KEY);
                benchmark::DoNotOptimize(uiBlock[0]);
            }
        }
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * TEXT_SIZE));
    }

    void BM_EncodeString(benchmark::State& state)
    {
        const SString strText = MakeText();
        SString       strOut;
        for (auto _ : state)
        {
            XteaEncodeString(strText, KEY_TEXT, &strOut);
            benchmark::DoNotOptimize(strOut.data());
        }
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * TEXT_SIZE));
    }

    void BM_DecodeString(benchmark::State& state)
    {
        SString strEncoded, strOut;
        XteaEncodeString(MakeText(), KEY_TEXT, &strEncoded);
        for (auto _ : state)
        {
            XteaDecodeString(strEncoded, KEY_TEXT, &strOut);
            benchmark::DoNotOptimize(strOut.data());
        }
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * TEXT_SIZE));
    }

    // Keeps each benchmark's median time per iteration for the ratios.
    class CRecordingReporter : public benchmark::ConsoleReporter
    {
    public:
        void ReportRuns(const std::vector<Run>& runs) override
        {
            for (const Run& run : runs)
                if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                    m_Seconds[run.run_name.function_name] = run.GetAdjustedRealTime();
            ConsoleReporter::ReportRuns(runs);
        }
        double Get(const std::string& strName) const
        {
            auto it = m_Seconds.find(strName);
            return it == m_Seconds.end() ? 0 : it->second;
        }

    private:
        std::map<std::string, double> m_Seconds;
    };
}

BENCHMARK_TEMPLATE(BM_Blocks, XteaEncipherBlock)->Name("BM_EncipherBlocks")->Unit(benchmark::kMicrosecond)->MinTime(0.2)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_EncodeString)->Unit(benchmark::kMicrosecond)->MinTime(0.2)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK_TEMPLATE(BM_Blocks, XteaDecipherBlock)->Name("BM_DecipherBlocks")->Unit(benchmark::kMicrosecond)->MinTime(0.2)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_DecodeString)->Unit(benchmark::kMicrosecond)->MinTime(0.2)->Repetitions(9)->ReportAggregatesOnly(true);

int main(int argc, char** argv)
{
    // The ratios below use the medians of the interleaved repetitions.
    InitializeInterleaved(argc, argv);
    CRecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    // Times are per 1-MiB text, in the reporter's unit; MB here is 10^6 bytes.
    const struct
    {
        const char* szText;
        const char* szBlock;
        const char* szLabel;
    } pairs[] = {
        {"BM_EncodeString", "BM_EncipherBlocks", "encode"},
        {"BM_DecodeString", "BM_DecipherBlocks", "decode"},
    };
    for (const auto& pair : pairs)
    {
        const double dText = reporter.Get(pair.szText) * 1e-6;
        const double dBlock = reporter.Get(pair.szBlock) * 1e-6;
        if (dText <= 0 || dBlock <= 0)
            continue;
        printf("xtea %s: text %.1f MB/s, bare blocks %.1f MB/s, text/blocks time ratio %.3f (target <= 1.2)\n", pair.szLabel, TEXT_SIZE / dText / 1e6,
               TEXT_SIZE / dBlock / 1e6, dText / dBlock);
    }
    return 0;
}
