#pragma once

#include <benchmark/benchmark.h>

#include <vector>

// Parses the command line with random interleaving switched on, so that a
// change in the machine's load falls on every case of a run alike and the
// ratios compare like with like. An explicit flag on the command line still
// wins, as it comes later.
inline void InitializeInterleaved(int argc, char** argv)
{
    static char               szInterleave[] = "--benchmark_enable_random_interleaving=true";
    static std::vector<char*> args;
    args.assign(argv, argv + argc);
    args.insert(args.begin() + (argc > 0 ? 1 : 0), szInterleave);
    int iArgs = static_cast<int>(args.size());
    benchmark::Initialize(&iArgs, args.data());
}
