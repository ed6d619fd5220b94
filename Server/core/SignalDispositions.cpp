#include "SignalDispositions.h"


namespace
{
    bool IsSameDisposition(const struct sigaction& first, const struct sigaction& second)
    {
        if (first.sa_flags != second.sa_flags)
            return false;
        if (first.sa_flags & SA_SIGINFO)
        {
            if (first.sa_sigaction != second.sa_sigaction)
                return false;
        }
        else if (first.sa_handler != second.sa_handler)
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

void CSignalDispositions::Restore() const
{
    for (int iSignal = 1; iSignal < SIGNAL_COUNT; ++iSignal)
    {
        if (!m_bSaved[iSignal] || iSignal == SIGKILL || iSignal == SIGSTOP)
            continue;
        struct sigaction current = {};
        if (sigaction(iSignal, nullptr, &current) == 0 && !IsSameDisposition(current, m_Saved[iSignal]))
            sigaction(iSignal, &m_Saved[iSignal], nullptr);
    }
}
