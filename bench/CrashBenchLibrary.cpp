// A small library that the crash-dump benchmark loads a hundred copies of.
extern "C" __attribute__((visibility("default"))) int CrashBenchLibraryValue()
{
    return 42;
}
