// The text layer against the obvious baselines on the same inputs: SString
// formatting against vsnprintf into a std::string of the right size, the
// UTF-8 conversions against glibc's iconv, and splitting and replacing
// against plain std::string::find loops. Every case runs both sides; the
// table at the end gives baseline time / our time (above 1: we are faster).
#include "InterleavedRuns.h"
#include "SString.h"
#include "SharedUtil.Utf8.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <iconv.h>
#include <map>
#include <random>
#include <string>
#include <type_traits>
#include <unistd.h>
#include <vector>

using namespace SharedUtil;

namespace
{
    // An odd count, so the median is the time of one real repetition and not the mean of two.
    constexpr int kRepetitions = 9;

    // Builds exactly uiBytes of comma-separated words from the letters a to f. The fixed seed and
    // plain modulo give the same text in every run. With six letters, about one adjacent letter
    // pair in 36 is "ab", which gives the replace cases plenty of matches.
    SString MakeWordList(size_t uiBytes)
    {
        std::mt19937 rng(1);
        SString      strText;
        while (strText.size() < uiBytes)
        {
            // 2 to 10 letters, so with its comma a word takes 7 bytes on average.
            const size_t uiWord = 2 + rng() % 9;
            for (size_t i = 0; i < uiWord; ++i)
                strText += static_cast<char>('a' + rng() % 6);
            strText += ',';
        }
        // The loop can overshoot by up to 10 bytes. The cut may fall inside a word, so the text
        // need not end with a comma.
        strText.resize(uiBytes);
        return strText;
    }

    // The size is a budget in UTF-8 bytes, not in characters, so ASCII and mixed texts of one size
    // weigh the same once encoded. The table below needs a 32-bit wchar_t, since 0x1F600 does not
    // fit in 16 bits.
    std::wstring MakeWide(size_t uiUtf8Bytes, bool bMixed)
    {
        // Latin, accented Latin, Cyrillic, CJK and a character outside the BMP.
        static const wchar_t kMixed[] = { L'a', L'b', 0xE9, L' ', 0x416, 0x44F, 0x4E2D, 0x6587, L'z', 0x1F600, 0xDF, L'.' };
        std::mt19937         rng(2);
        std::wstring         strWide;
        size_t               uiBytes = 0;
        while (true)
        {
            const wchar_t c = bMixed ? kMixed[rng() % (sizeof(kMixed) / sizeof(kMixed[0]))] : static_cast<wchar_t>('a' + rng() % 26);
            char          buffer[6];
            // Only the encoded length matters here; the bytes in the buffer are thrown away.
            const size_t  uiCount = static_cast<size_t>(EncodeUtf8Char(buffer, c, 6));
            // Stops at the first character that does not fit, so a mixed text can end up to 3
            // bytes short: at 98 of 100 bytes, a 3-byte character ends it at 98. Trying on for a
            // shorter one would favour ASCII at the end.
            if (uiBytes + uiCount > uiUtf8Bytes)
                break;
            uiBytes += uiCount;
            strWide += c;
        }
        return strWide;
    }

    // One text in both encodings, so each direction converts what the other produces. The two
    // strings start empty in the table and are filled by TextCases.
    struct STextCase
    {
        const char*  szName;
        size_t       uiBytes;
        bool         bMixed;
        std::wstring strWide;
        SString      strUtf8;
    };

    // Built once, on the first call, which main makes while registering, so no timed loop pays for
    // it. The benchmarks receive an index into this list as their argument and keep references and
    // raw pointers into it, so it must not change after that.
    std::vector<STextCase>& TextCases()
    {
        static std::vector<STextCase> cases = [] {
            std::vector<STextCase> list = {
                { "100B ascii", 100, false, {}, {} },
                { "100B mixed", 100, true, {}, {} },
                { "1MiB ascii", 1 << 20, false, {}, {} },
                { "1MiB mixed", 1 << 20, true, {}, {} },
            };
            for (STextCase& c : list)
            {
                c.strWide = MakeWide(c.uiBytes, c.bMixed);
                c.strUtf8 = WideToUtf8(c.strWide);
            }
            return list;
        }();
        return cases;
    }

    // The shared input of the split and replace cases. Each of them fetches it before its timed
    // loop, so building it is not measured.
    const SString& MiB() { static const SString str = MakeWordList(1 << 20); return str; }

    // Declared apart from its definition because GCC does not accept the attribute there. It has
    // the compiler check the arguments from the second on against the format.
    std::string VsnprintfToString(const char* szFormat, ...) __attribute__((format(printf, 1, 2)));
    std::string VsnprintfToString(const char* szFormat, ...)
    {
        va_list vl, vlCopy;
        va_start(vl, szFormat);
        // The measuring pass uses up the list it is given, so it gets a copy and the writing pass
        // gets the original.
        va_copy(vlCopy, vl);
        // With no buffer and size 0 this only returns the length, without the terminator. A
        // negative result (an error) or 0 leaves the returned string empty.
        const int   iLength = vsnprintf(nullptr, 0, szFormat, vlCopy);
        va_end(vlCopy);
        std::string strOut;
        if (iLength > 0)
        {
            strOut.resize(static_cast<size_t>(iLength));
            // The extra byte is for the terminator, which lands on the string's own. The "net.so"
            // message has 48 characters, so the size passed is 49.
            vsnprintf(&strOut[0], strOut.size() + 1, szFormat, vl);
        }
        va_end(vl);
        return strOut;
    }

    // Owns one conversion handle from construction to destruction. ConvertBase makes it ahead of
    // the timed loop, so looking up the encodings is not counted against the baseline.
    class CIconv
    {
    public:
        CIconv(const char* szTo, const char* szFrom) : m_handle(iconv_open(szTo, szFrom)) {}
        ~CIconv() { iconv_close(m_handle); }
        // Converts uiBytes at pIn into pOut (uiRoom bytes); returns the bytes written.
        size_t Convert(const void* pIn, size_t uiBytes, void* pOut, size_t uiRoom)
        {
            // iconv takes a non-const input pointer although it only reads through it.
            char*  pInPos = static_cast<char*>(const_cast<void*>(pIn));
            char*  pOutPos = static_cast<char*>(pOut);
            size_t uiOutLeft = uiRoom;
            // Puts the handle back into its initial state, so that one call cannot affect the next
            // on the reused handle.
            iconv(m_handle, nullptr, nullptr, nullptr, nullptr);
            // Advances both positions and counts both sizes down, so the bytes written are the
            // room given less the room left.
            iconv(m_handle, &pInPos, &uiBytes, &pOutPos, &uiOutLeft);
            return uiRoom - uiOutLeft;
        }

    private:
        iconv_t m_handle;
    };

    // The position of a name is the argument that selects the case in FormatOurs and FormatBase,
    // so the three must keep the same order.
    const char* const kFormatNames[] = { "format short", "format banner", "format numbers", "format 300B" };

    // The result string is new in every iteration, so its allocation is part of the measured time,
    // as in FormatBase. The long argument is made once, outside the loop.
    void FormatOurs(benchmark::State& state)
    {
        const SString strLong = MakeWordList(280);
        for (auto _ : state)
        {
            SString str;
            switch (state.range(0))
            {
                case 0: str.Format("ERROR: Loading network library (%s) failed!\n", "net.so"); break;
                case 1: str.Format("Network module not compatible! (Expected 0x%x, got 0x%x)\n", 0xab, 0x1234); break;
                case 2: str.Format("%d.%d.%d-%d.%05d.%d players %u/%u fps %.2f", 1, 5, 9, 1, 21050, 0, 12u, 32u, 59.94); break;
                // 280 letters and commas plus 16 characters around them: a result of 296 bytes.
                default: str.Format("Mod says: %s [%d]\n", strLong.c_str(), 42); break;
            }
            benchmark::DoNotOptimize(str);
        }
    }

    // Formats and arguments must stay identical to those in FormatOurs, or the ratio compares
    // different work.
    void FormatBase(benchmark::State& state)
    {
        const SString strLong = MakeWordList(280);
        for (auto _ : state)
        {
            std::string str;
            switch (state.range(0))
            {
                case 0: str = VsnprintfToString("ERROR: Loading network library (%s) failed!\n", "net.so"); break;
                case 1: str = VsnprintfToString("Network module not compatible! (Expected 0x%x, got 0x%x)\n", 0xab, 0x1234); break;
                case 2: str = VsnprintfToString("%d.%d.%d-%d.%05d.%d players %u/%u fps %.2f", 1, 5, 9, 1, 21050, 0, 12u, 32u, 59.94); break;
                default: str = VsnprintfToString("Mod says: %s [%d]\n", strLong.c_str(), 42); break;
            }
            benchmark::DoNotOptimize(str);
        }
    }

    // The conversions of one direction: Utf8ToWide when bToWide, else WideToUtf8.
    template <bool bToWide>
    void ConvertOurs(benchmark::State& state)
    {
        const STextCase& c = TextCases()[static_cast<size_t>(state.range(0))];
        for (auto _ : state)
        {
            if constexpr (bToWide)
                benchmark::DoNotOptimize(Utf8ToWide(c.strUtf8));
            else
                benchmark::DoNotOptimize(WideToUtf8(c.strWide));
        }
        // Both directions and both sides count the UTF-8 size, so their throughput figures can be
        // compared although the wide text takes more memory.
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.strUtf8.size()));
    }

    // iconv into a result with room for the longest outcome, cut to what it wrote.
    template <bool bToWide>
    void ConvertBase(benchmark::State& state)
    {
        using Result = std::conditional_t<bToWide, std::wstring, std::string>;
        const STextCase& c = TextCases()[static_cast<size_t>(state.range(0))];
        const void*      pInput = bToWide ? static_cast<const void*>(c.strUtf8.data()) : static_cast<const void*>(c.strWide.data());
        const size_t     uiInputBytes = bToWide ? c.strUtf8.size() : c.strWide.size() * sizeof(wchar_t);
        // Counted in elements of the result. A wide character comes from at least one UTF-8 byte,
        // and becomes at most four.
        const size_t     uiRoom = bToWide ? c.strUtf8.size() : c.strWide.size() * 4;
        // "WCHAR_T" is glibc's name for the native wchar_t encoding, so the strings' memory can be
        // passed as it is.
        CIconv           converter(bToWide ? "WCHAR_T" : "UTF-8", bToWide ? "UTF-8" : "WCHAR_T");
        for (auto _ : state)
        {
            // Filling the result with zeros is part of the baseline's measured time.
            Result       str(uiRoom, 0);
            const size_t uiBytes = converter.Convert(pInput, uiInputBytes, &str[0], str.size() * sizeof(str[0]));
            // Convert returns bytes, while resize takes elements: 100 ASCII characters made wide
            // are 400 bytes, and 400 / 4 = 100.
            str.resize(uiBytes / sizeof(str[0]));
            benchmark::DoNotOptimize(str);
        }
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.strUtf8.size()));
    }

    // The middle occurrence counted from the left, so both sides walk half the text.
    int MiddleIndex()
    {
        // Counted once and kept; both split benchmarks ask for it before their timed loops. The
        // text holds roughly 150,000 commas, so the index is near 75,000.
        static const int iIndex = [] {
            int iCount = 0;
            for (char c : MiB())
                iCount += c == ',';
            return iCount / 2;
        }();
        return iIndex;
    }

    void SplitOurs(benchmark::State& state)
    {
        const SString& str = MiB();
        const int      iIndex = MiddleIndex();
        for (auto _ : state)
        {
            SString strLeft, strRight;
            benchmark::DoNotOptimize(str.Split(",", &strLeft, &strRight, iIndex));
            benchmark::DoNotOptimize(strLeft);
            benchmark::DoNotOptimize(strRight);
        }
    }

    void SplitBase(benchmark::State& state)
    {
        const std::string& str = MiB();
        const int          iIndex = MiddleIndex();
        for (auto _ : state)
        {
            size_t uiPos = std::string::npos, uiStart = 0;
            // Leaves uiPos at the iIndex-th comma, counting from 1. In "a,b,c,d,e" with index 2 it
            // finds 1, then 3, giving "a,b" and "c,d,e". The index must not exceed the number of
            // commas: after a failed find, npos + 1 wraps to 0 and the search would start over.
            for (int i = 0; i < iIndex; ++i)
            {
                uiPos = str.find(',', uiStart);
                uiStart = uiPos + 1;
            }
            std::string strLeft = str.substr(0, uiPos), strRight = str.substr(uiPos + 1);
            benchmark::DoNotOptimize(strLeft);
            benchmark::DoNotOptimize(strRight);
        }
    }

    // The vector is new in every iteration, so its growth and the making of each part are measured
    // on both sides.
    void SplitAllOurs(benchmark::State& state)
    {
        const SString& str = MiB();
        for (auto _ : state)
        {
            std::vector<SString> parts;
            str.SplitAll(",", parts);
            benchmark::DoNotOptimize(parts);
        }
    }

    void SplitAllBase(benchmark::State& state)
    {
        const std::string& str = MiB();
        for (auto _ : state)
        {
            std::vector<std::string> parts;
            size_t                   uiStart = 0;
            for (size_t uiPos; (uiPos = str.find(',', uiStart)) != std::string::npos; uiStart = uiPos + 1)
                parts.emplace_back(str, uiStart, uiPos - uiStart);
            // The piece after the last comma, kept even when empty: n commas give n + 1 parts.
            parts.emplace_back(str, uiStart);
            benchmark::DoNotOptimize(parts);
        }
    }

    void ReplaceOurs(benchmark::State& state)
    {
        const SString& str = MiB();
        for (auto _ : state)
        {
            SString strOut = str.Replace("ab", "xyz", false);
            benchmark::DoNotOptimize(strOut);
        }
    }

    void ReplaceBase(benchmark::State& state)
    {
        const std::string& str = MiB();
        for (auto _ : state)
        {
            std::string strOut;
            // Each match makes the result one byte longer than the source, so this reserve does
            // not cover the whole result.
            strOut.reserve(str.size());
            size_t uiStart = 0;
            // Steps over the two bytes of the match. The search runs in the source, so inserted
            // text is not searched: "cabab" matches at 1 and 3 and becomes "cxyzxyz".
            for (size_t uiPos; (uiPos = str.find("ab", uiStart)) != std::string::npos; uiStart = uiPos + 2)
                strOut.append(str, uiStart, uiPos - uiStart).append("xyz");
            strOut.append(str, uiStart, std::string::npos);
            benchmark::DoNotOptimize(strOut);
        }
    }

    // Keeps the median and the fastest time per call of every case for the
    // closing table.
    class CRatioReporter : public benchmark::ConsoleReporter
    {
    public:
        explicit CRatioReporter(OutputOptions options) : ConsoleReporter(options) {}

        // The console output stays as usual; the aggregates are also noted on the side. The median
        // and the minimum arrive as separate runs, each filling its own field of one entry. The
        // key is the registered name without the argument, such as "Replace 1MiB|ours", which
        // PrintRatios puts together again.
        void ReportRuns(const std::vector<Run>& runs) override
        {
            ConsoleReporter::ReportRuns(runs);
            for (const Run& run : runs)
                if (run.run_type == Run::RT_Aggregate && !run.error_occurred)
                {
                    if (run.aggregate_name == "median")
                        m_times[run.run_name.function_name].dMedian = run.GetAdjustedRealTime();
                    else if (run.aggregate_name == "min")
                        m_times[run.run_name.function_name].dFastest = run.GetAdjustedRealTime();
                }
        }

        void PrintRatios(const std::vector<std::pair<std::string, double>>& cases) const
        {
            printf("\n%-26s %13s %13s %7s %8s %7s\n", "case", "baseline", "ours", "ratio", "fastest", "target");
            for (const auto& item : cases)
            {
                const auto itOurs = m_times.find(item.first + "|ours");
                const auto itBase = m_times.find(item.first + "|base");
                // A case without results for both sides, for instance one left out by a filter on
                // the command line, gets no row. The checks for zero protect the two divisions
                // below.
                if (itOurs == m_times.end() || itBase == m_times.end() || itOurs->second.dMedian <= 0 || itOurs->second.dFastest <= 0)
                    continue;
                // With a baseline of 200 ns and 160 ns for ours this is 1.25. A target of 0.9
                // therefore lets ours take about 11 % longer than the baseline.
                const double dRatio = itBase->second.dMedian / itOurs->second.dMedian;
                const double dFastest = itBase->second.dFastest / itOurs->second.dFastest;
                printf("%-26s %13.1f %13.1f %7.2f %8.2f   >=%.1f%s\n", item.first.c_str(), itBase->second.dMedian, itOurs->second.dMedian, dRatio,
                       dFastest, item.second, dRatio >= item.second ? "" : "  MISSED");
            }
            printf("(ns per call, medians of %d interleaved repetitions; ratio = baseline / ours from the medians,\n"
                   " fastest = the same from the fastest repetitions; the target applies to the ratio)\n",
                   kRepetitions);
        }

    private:
        // Zero stands for "not recorded", which PrintRatios tests for.
        struct STimes
        {
            double dMedian = 0;
            double dFastest = 0;
        };
        std::map<std::string, STimes> m_times;
    };
}

int main(int argc, char** argv)
{
    // Each case registers "<case>|ours" and "<case>|base" on the same input.
    std::vector<std::pair<std::string, double>> cases;
    // Registers both sides of a case with the same argument and settings, and notes its target in
    // the order the closing table prints.
    const auto Pair = [&cases](const std::string& strName, void (*pfnOurs)(benchmark::State&), void (*pfnBase)(benchmark::State&),
                               int64_t iArgument, double dTarget) {
        // The library has no "min" statistic of its own, so one is added here. Its name and the
        // two suffixes must match those the reporter looks for.
        for (const auto& side : { std::make_pair("|ours", pfnOurs), std::make_pair("|base", pfnBase) })
            benchmark::RegisterBenchmark((strName + side.first).c_str(), side.second)
                ->Arg(iArgument)
                ->MinTime(0.05)
                ->Repetitions(kRepetitions)
                ->ReportAggregatesOnly(true)
                ->ComputeStatistics("min", [](const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); });
        cases.emplace_back(strName, dTarget);
    };
    // The bound is the number of entries in kFormatNames, and i selects the matching format in
    // both functions.
    for (int i = 0; i < 4; ++i)
        Pair(kFormatNames[i], FormatOurs, FormatBase, i, 0.9);
    for (size_t i = 0; i < TextCases().size(); ++i)
        Pair(std::string("Utf8ToWide ") + TextCases()[i].szName, ConvertOurs<true>, ConvertBase<true>, static_cast<int64_t>(i), 1.0);
    for (size_t i = 0; i < TextCases().size(); ++i)
        Pair(std::string("WideToUtf8 ") + TextCases()[i].szName, ConvertOurs<false>, ConvertBase<false>, static_cast<int64_t>(i), 1.0);
    // These three cases ignore their argument; the 0 only fills the parameter.
    Pair("Split 1MiB middle", SplitOurs, SplitBase, 0, 0.9);
    Pair("SplitAll 1MiB", SplitAllOurs, SplitAllBase, 0, 0.9);
    Pair("Replace 1MiB", ReplaceOurs, ReplaceBase, 0, 0.9);

    InitializeInterleaved(argc, argv);
    // The default options include colour, whose escape sequences should not end up in a file or
    // pipe.
    CRatioReporter reporter(isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_Defaults : benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Only after the run, since that is what fills the reporter's times.
    reporter.PrintRatios(cases);
    benchmark::Shutdown();
    return 0;
}
