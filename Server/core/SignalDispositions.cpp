#include "SignalDispositions.h"


namespace
{
    // The C library marks every action it installs with its own return
    // trampoline; the mark says nothing about the disposition.
    constexpr int LIBRARY_FLAGS = 0x04000000;

    bool IsSameDisposition(const struct sigaction& first, const struct sigaction& second)
    {
        const bool bFirstInfo = first.sa_flags & SA_SIGINFO;
        const bool bSecondInfo = second.sa_flags & SA_SIGINFO;
        if (bFirstInfo != bSecondInfo)
            return false;
        if (bFirstInfo ? first.sa_sigaction != second.sa_sigaction : first.sa_handler != second.sa_handler)
            return false;
        // The default action and ignoring have no flags or mask that matter.
        if (!bFirstInfo && (first.sa_handler == SIG_DFL || first.sa_handler == SIG_IGN))
            return true;
        if ((first.sa_flags & ~LIBRARY_FLAGS) != (second.sa_flags & ~LIBRARY_FLAGS))
            return false;
        for (int iSignal = 1; iSignal < NSIG; ++iSignal)
            if (sigismember(&first.sa_mask, iSignal) != sigismember(&second.sa_mask, iSignal))
                return false;
        return true;
    }
}

CSignalDispositions::CSignalDispositions()
{
    // Signal numbers the system reserves for itself answer an error and are
    // left alone.
    for (int iSignal = 1; iSignal < SIGNAL_COUNT; ++iSignal)
        m_bSaved[iSignal] = sigaction(iSignal, nullptr, &m_Saved[iSignal]) == 0;
}

void CSignalDispositions::Restore(int iExceptSignal) const
{
    for (int iSignal = 1; iSignal < SIGNAL_COUNT; ++iSignal)
    {
        if (!m_bSaved[iSignal] || iSignal == SIGKILL || iSignal == SIGSTOP || iSignal == iExceptSignal)
            continue;
        struct sigaction current = {};
        if (sigaction(iSignal, nullptr, &current) == 0 && !IsSameDisposition(current, m_Saved[iSignal]))
            sigaction(iSignal, &m_Saved[iSignal], nullptr);
    }
}
