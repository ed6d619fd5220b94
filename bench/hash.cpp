// Digest throughput against OpenSSL's EVP interface on 1-MiB buffers, and
// Sha256FileToHex on a 256-MiB file against the same file read the same way
// and hashed by OpenSSL. Prints each figure and then the ratios ours/OpenSSL
// (higher is better, 1.0 is parity).
//
// Machines are shared, so every benchmark runs as many short repetitions in
// random interleaving with the others, and a ratio compares the best
// repetition of each side: a burst of load on the machine then slows one
// repetition, not one side.
#include "InterleavedRuns.h"
#include "SharedUtil.Hash.h"
#include "SharedUtil.Md5.h"
#include "SharedUtil.Sha1.h"
#include "SharedUtil.Sha2.h"
#include "internal/SharedUtil.HashBlocks.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

using namespace SharedUtil;

namespace
{
    constexpr size_t g_uiBufferSize = 1 << 20;
    // A whole multiple of the buffer size, so WriteBigFile reaches it with exactly 256 full
    // writes.
    constexpr size_t g_uiFileSize = 256u << 20;

    // Filled once, on the first call, which WriteBigFile makes before any benchmark runs, so no
    // timed loop pays for it. The fixed seed gives both sides the same bytes in every run.
    const std::vector<unsigned char>& Buffer()
    {
        static const std::vector<unsigned char> s_buffer = [] {
            std::vector<unsigned char> buffer(g_uiBufferSize);
            std::mt19937               rng(42);
            for (unsigned char& uc : buffer)
                uc = static_cast<unsigned char>(rng());
            return buffer;
        }();
        return s_buffer;
    }

    // Set by WriteBigFile, then read by both file benchmarks and by the removal at the end of
    // main.
    std::string g_strFilePath;

    bool WriteBigFile()
    {
        const char* szTemp = getenv("TMPDIR");
        // An unset or empty TMPDIR falls back to /tmp. The process id keeps simultaneous runs from
        // sharing a file.
        g_strFilePath = std::string(szTemp && *szTemp ? szTemp : "/tmp") + "/kvx_bench_hash_" + std::to_string(getpid()) + ".bin";
        FILE* pFile = fopen(g_strFilePath.c_str(), "wb");
        if (!pFile)
            return false;
        bool bOk = true;
        for (size_t uiAt = 0; uiAt < g_uiFileSize && bOk; uiAt += g_uiBufferSize)
            bOk = fwrite(Buffer().data(), 1, g_uiBufferSize, pFile) == g_uiBufferSize;
        // fclose stands first so that the file is closed even after a failed write. Its result
        // counts too, since buffered data may fail to reach the disk only at this point.
        return fclose(pFile) == 0 && bOk;
    }

    // The timed loop for the buffer benchmarks; each iteration must hash exactly one buffer, or
    // the byte count is wrong. 1000 iterations report 1048576000 bytes, from which the library
    // derives the bytes_per_second counter that CRatioReporter reads.
    template <typename FN>
    void Run(benchmark::State& state, FN&& hash)
    {
        for (auto _ : state)
            hash();
        state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(g_uiBufferSize));
    }

    // The context is allocated once, outside the timed loop. EVP_DigestInit_ex starts a new digest
    // in it on each iteration.
    void OpenSslBuffer(benchmark::State& state, const EVP_MD* pMethod)
    {
        EVP_MD_CTX*   pContext = EVP_MD_CTX_new();
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int  uiSize = 0;
        Run(state, [&] {
            EVP_DigestInit_ex(pContext, pMethod, nullptr);
            EVP_DigestUpdate(pContext, Buffer().data(), g_uiBufferSize);
            EVP_DigestFinal_ex(pContext, digest, &uiSize);
            benchmark::DoNotOptimize(digest);
        });
        EVP_MD_CTX_free(pContext);
    }

    // The portable switch outlives this call and the benchmarks are interleaved in one process, so
    // the previous setting is restored at the end; otherwise later rows would run in the wrong
    // mode. The 64-byte digest has room for SHA-512, the longest one used here.
    void OursBuffer(benchmark::State& state, void (*pfnHash)(const void*, uint32_t, unsigned char*), bool bPortableOnly)
    {
        const bool    bPrevious = HashBlocks::SetPortableOnly(bPortableOnly);
        unsigned char digest[64];
        Run(state, [&] {
            pfnHash(Buffer().data(), g_uiBufferSize, digest);
            benchmark::DoNotOptimize(digest);
        });
        HashBlocks::SetPortableOnly(bPrevious);
    }

    // Gives MD5 the same signature as the SHA functions, so that it fits the table in main. Each
    // call uses a new context.
    void Md5OneShot(const void* pData, uint32_t uiLength, unsigned char* pDigest)
    {
        Md5Context context;
        Md5(context, pData, uiLength, pDigest);
    }

    void OursFile(benchmark::State& state)
    {
        for (auto _ : state)
            benchmark::DoNotOptimize(Sha256FileToHex(g_strFilePath));
        state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(g_uiFileSize));
    }

    // Read as Sha256FileToHex reads: stdio, 32768-byte pieces into a stack buffer.
    void OpenSslFile(benchmark::State& state)
    {
        EVP_MD_CTX* pContext = EVP_MD_CTX_new();
        for (auto _ : state)
        {
            FILE* pFile = fopen(g_strFilePath.c_str(), "rb");
            if (!pFile)
            {
                // The loop must be left after SkipWithError. The reporter passes over runs with an
                // error, so they can't become a best rate.
                state.SkipWithError("cannot open the file");
                break;
            }
            EVP_DigestInit_ex(pContext, EVP_sha256(), nullptr);
            unsigned char buffer[32768];
            // fread returns 0 at the end of the file, which ends the loop. 256 MiB makes 8192 full
            // pieces.
            while (const size_t uiRead = fread(buffer, 1, sizeof(buffer), pFile))
                EVP_DigestUpdate(pContext, buffer, uiRead);
            unsigned char digest[EVP_MAX_MD_SIZE];
            unsigned int  uiSize = 0;
            EVP_DigestFinal_ex(pContext, digest, &uiSize);
            fclose(pFile);
            benchmark::DoNotOptimize(digest);
        }
        EVP_MD_CTX_free(pContext);
        state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(g_uiFileSize));
    }

    // Prints the median and spread of each benchmark's repetitions and keeps
    // its best bytes per second.
    class CRatioReporter : public benchmark::ConsoleReporter
    {
    public:
        // Single repetitions only feed m_rates; of the aggregates, just the median and the
        // coefficient of variation are passed on for printing. Aggregates never enter the best
        // rate.
        void ReportRuns(const std::vector<Run>& reports) override
        {
            std::vector<Run> shown;
            for (const Run& run : reports)
            {
                if (run.run_type == Run::RT_Aggregate)
                {
                    if (run.aggregate_name == "median" || run.aggregate_name == "cv")
                        shown.push_back(run);
                    continue;
                }
                const auto it = run.counters.find("bytes_per_second");
                if (it != run.counters.end() && !run.error_occurred)
                {
                    // A new key starts at 0, so the first repetition always replaces it. Rates of
                    // 900, 950 and 920 leave 950. The key is the registered name, such as
                    // "SHA-256/ours".
                    double& dBest = m_rates[run.run_name.function_name];
                    dBest = std::max(dBest, double(it->second.value));
                }
            }
            if (!shown.empty())
                ConsoleReporter::ReportRuns(shown);
        }

        // Returns 0 for a benchmark with no usable run, for example one that was filtered out;
        // main prints that as not measured.
        double Rate(const std::string& strName) const
        {
            const auto it = m_rates.find(strName);
            return it == m_rates.end() ? 0 : it->second;
        }

    private:
        std::map<std::string, double> m_rates;
    };
}

int main(int argc, char** argv)
{
    InitializeInterleaved(argc, argv);
    if (!WriteBigFile())
    {
        fprintf(stderr, "cannot write the 256-MiB file\n");
        return 1;
    }

    // The table drives both the registration and the final ratios. Portable rows get an OpenSSL
    // partner of their own, so each ratio compares two separately measured benchmarks.
    struct SPair
    {
        const char* szName;
        void (*pfnOurs)(const void*, uint32_t, unsigned char*);
        const EVP_MD* (*pfnOpenSsl)();
        bool bPortableOnly;
    } pairs[] = {
        {"MD5", Md5OneShot, EVP_md5, false},
        {"SHA-1", Sha1, EVP_sha1, false},
        {"SHA-256", Sha256, EVP_sha256, false},
        {"SHA-512", Sha512, EVP_sha512, false},
        {"SHA-1 portable", Sha1, EVP_sha1, true},
        {"SHA-256 portable", Sha256, EVP_sha256, true},
        {"SHA-512 portable", Sha512, EVP_sha512, true},
    };
    for (const SPair& pair : pairs)
    {
        // The suffixes "/ours" and "/OpenSSL" must match those used for the lookup below, or the
        // row finds no rate.
        benchmark::RegisterBenchmark((std::string(pair.szName) + "/ours").c_str(), OursBuffer, pair.pfnOurs, pair.bPortableOnly)->MinTime(0.1)->Repetitions(15);
        benchmark::RegisterBenchmark((std::string(pair.szName) + "/OpenSSL").c_str(), OpenSslBuffer, pair.pfnOpenSsl())->MinTime(0.1)->Repetitions(15);
    }
    benchmark::RegisterBenchmark("Sha256FileToHex 256 MiB/ours", OursFile)->MinTime(0.3)->Repetitions(8)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Sha256FileToHex 256 MiB/OpenSSL", OpenSslFile)->MinTime(0.3)->Repetitions(8)->Unit(benchmark::kMillisecond);

    CRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // Only now, because the file benchmarks reopen the file in every iteration.
    remove(g_strFilePath.c_str());

    printf("\nSHA extensions on this CPU: %s; AVX2 and BMI2: %s\n", HashBlocks::HasShaExtensions() ? "yes" : "no",
           HashBlocks::HasAvx2Bmi2() ? "yes" : "no");
    printf("Best repetition, ours / OpenSSL EVP (target >= 0.80; the portable rows are for information):\n");
    std::vector<std::string> names;
    for (const SPair& pair : pairs)
        names.push_back(pair.szName);
    // Must equal the names registered for the file benchmarks, without their suffix.
    names.push_back("Sha256FileToHex 256 MiB");
    for (const std::string& strName : names)
    {
        const double dOurs = reporter.Rate(strName + "/ours");
        const double dTheirs = reporter.Rate(strName + "/OpenSSL");
        // Requiring both rates to be positive also rules out a division by zero. 450 MiB/s against
        // 500 MiB/s prints a ratio of 0.90.
        if (dOurs > 0 && dTheirs > 0)
            printf("  %-24s %8.1f MiB/s vs %8.1f MiB/s  ratio %.2f\n", strName.c_str(), dOurs / 1048576, dTheirs / 1048576, dOurs / dTheirs);
        else
            printf("  %-24s not measured\n", strName.c_str());
    }
    return 0;
}
