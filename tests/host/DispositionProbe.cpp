// Loads ./core.so with the system loader, as the launcher does, and calls
// its Run once for each group of arguments (groups are separated by "--"),
// then unloads it. After each run and after the unload it compares every
// signal's disposition and the alternate signal stack with what they were
// before the load, and writes one line per difference, then "done", to the
// report file:
//
//     disposition_probe REPORT -n --test-refuse-startup -- -n --test-finish-after 2
//
// The exit status is 0 when nothing differed. With SIGPIPE given a handler
// of the probe's own first (PROBE_OWN_SIGPIPE set), that handler must stay.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <vector>

namespace
{
    typedef int (*pfnRun)(int, char*[]);

    struct SDispositions
    {
        struct sigaction actions[NSIG] = {};
        bool             bRead[NSIG] = {};
        stack_t          alternateStack = {};
    };

    void OwnSigpipeHandler(int)
    {
    }

    SDispositions Read()
    {
        SDispositions dispositions;
        for (int iSignal = 1; iSignal < NSIG; ++iSignal)
            dispositions.bRead[iSignal] = sigaction(iSignal, nullptr, &dispositions.actions[iSignal]) == 0;
        sigaltstack(nullptr, &dispositions.alternateStack);
        return dispositions;
    }

    // The handler, and for a real handler its flags without the C library's
    // own trampoline mark (SA_RESTORER), which it adds to every action.
    std::string Describe(const struct sigaction& action)
    {
        char        szText[96];
        const bool  bInfo = action.sa_flags & SA_SIGINFO;
        const void* pHandler = bInfo ? reinterpret_cast<void*>(action.sa_sigaction) : reinterpret_cast<void*>(action.sa_handler);
        if (!bInfo && action.sa_handler == SIG_DFL)
            return "default";
        if (!bInfo && action.sa_handler == SIG_IGN)
            return "ignored";
        snprintf(szText, sizeof(szText), "handler %p flags %#x", pHandler, static_cast<unsigned>(action.sa_flags) & ~0x04000000u);
        return szText;
    }

    int Compare(FILE* pReport, const char* szWhen, const SDispositions& before, const SDispositions& now)
    {
        int iDifferences = 0;
        for (int iSignal = 1; iSignal < NSIG; ++iSignal)
        {
            if (!before.bRead[iSignal] || !now.bRead[iSignal])
                continue;
            const struct sigaction& was = before.actions[iSignal];
            const struct sigaction& is = now.actions[iSignal];
            bool bSame = Describe(was) == Describe(is);
            const bool bHandler = Describe(was).compare(0, 7, "handler") == 0;
            for (int iMasked = 1; iMasked < NSIG && bSame && bHandler; ++iMasked)
                bSame = sigismember(&was.sa_mask, iMasked) == sigismember(&is.sa_mask, iMasked);
            if (bSame)
                continue;
            fprintf(pReport, "%s: signal %d (%s) was %s, is %s\n", szWhen, iSignal, strsignal(iSignal), Describe(was).c_str(),
                    Describe(is).c_str());
            ++iDifferences;
        }
        if (before.alternateStack.ss_sp != now.alternateStack.ss_sp || before.alternateStack.ss_flags != now.alternateStack.ss_flags)
        {
            fprintf(pReport, "%s: alternate signal stack %p flags %d, was %p flags %d\n", szWhen, now.alternateStack.ss_sp,
                    now.alternateStack.ss_flags, before.alternateStack.ss_sp, before.alternateStack.ss_flags);
            ++iDifferences;
        }
        return iDifferences;
    }
}

int main(int argc, char* argv[])
{
    if (argc < 2)
        return 2;
    FILE* pReport = fopen(argv[1], "w");
    if (!pReport)
        return 2;
    setvbuf(pReport, nullptr, _IONBF, 0);

    if (getenv("PROBE_OWN_SIGPIPE"))
        signal(SIGPIPE, OwnSigpipeHandler);
    const SDispositions before = Read();

    void* pCore = dlopen("./core.so", RTLD_NOW | RTLD_LOCAL);
    pfnRun pfnCoreRun = pCore ? reinterpret_cast<pfnRun>(dlsym(pCore, "Run")) : nullptr;
    if (!pfnCoreRun)
    {
        fprintf(pReport, "cannot load ./core.so: %s\n", dlerror());
        return 2;
    }

    int iDifferences = 0;
    int iRun = 0;
    for (int i = 2; i <= argc; ++iRun)
    {
        std::vector<char*> arguments = { const_cast<char*>("./kvx-server") };
        for (; i < argc && strcmp(argv[i], "--") != 0; ++i)
            arguments.push_back(argv[i]);
        ++i;
        const int iCount = static_cast<int>(arguments.size());
        arguments.push_back(nullptr);
        const int iResult = pfnCoreRun(iCount, arguments.data());
        fprintf(pReport, "run %d ended with %d\n", iRun + 1, iResult);
        const std::string strWhen = "after run " + std::to_string(iRun + 1);
        iDifferences += Compare(pReport, strWhen.c_str(), before, Read());
    }

    dlclose(pCore);
    iDifferences += Compare(pReport, "after the unload", before, Read());
    fprintf(pReport, "done\n");
    fclose(pReport);
    return iDifferences == 0 ? 0 : 1;
}
