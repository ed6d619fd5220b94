// Every signal's disposition as it was when the core was entered, to put
// back before the core returns to the program that loaded it: handlers that
// point into core.so (the quit signals, the crash handler) or into curses
// must not outlive the call, and an ignored broken pipe is the core's choice,
// not the program's.
//
//     CSignalDispositions dispositions;   // saves them all
//     ...
//     dispositions.Restore();             // the ones that changed, as they were
#pragma once

#include <csignal>

class CSignalDispositions
{
public:
    CSignalDispositions();

    // Puts back each disposition that differs from the saved one, all but
    // that of iExceptSignal (0: none is left out).
    void Restore(int iExceptSignal = 0) const;

private:
    static constexpr int SIGNAL_COUNT = NSIG;

    struct sigaction m_Saved[SIGNAL_COUNT] = {};
    bool             m_bSaved[SIGNAL_COUNT] = {};
};
