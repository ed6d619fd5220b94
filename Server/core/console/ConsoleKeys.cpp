// The operator's keys: read one at a time without waiting (plain bytes from
// standard input, or curses's keys on the screen), the descriptor the idle
// sleep may wait on for them, and the failure prompt's wait for one key.
#include "Console.h"

#include "ConsoleMode.h"
#include "QuitSignals.h"
#include "internal/ConsoleParts.h"

#define NCURSES_WIDECHAR 1
#include <curses.h>

#include <cstring>
#include <cwchar>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    // Plain mode decodes standard input itself, so that a character whose
    // bytes arrive in two reads still comes out whole.
    mbstate_t g_PlainInputState;

    // Standard input as the idle sleep may wait on it for keys (-1: not at
    // all), and whether the last read took a key: curses may then hold more
    // than the descriptor shows, and a file or an ended pipe, which cannot be
    // waited on, may hold more as well.
    int  g_iKeyWaitDescriptor = -1;
    bool g_bKeyReadAhead = false;

    // Terminals, pipes and sockets are readable only when input comes;
    // files and /dev/null always are, and waiting on them would end every
    // sleep at once.
    int WaitableStandardInput()
    {
        struct stat info;
        if (fstat(STDIN_FILENO, &info) != 0)
            return -1;
        if (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode) || (S_ISCHR(info.st_mode) && isatty(STDIN_FILENO)))
            return STDIN_FILENO;
        return -1;
    }

    EConsoleKey ReadPlainKey(uint32_t& uiValue)
    {
        for (;;)
        {
            // Only what poll reports ready is read, so that the read never
            // waits.
            pollfd poll_fd = { STDIN_FILENO, POLLIN, 0 };
            if (poll(&poll_fd, 1, 0) <= 0 || !(poll_fd.revents & POLLIN))
            {
                g_bKeyReadAhead = false;
                return EConsoleKey::None;
            }

            // One byte at a time, so that what the server does not take stays
            // in the pipe or terminal for whoever reads it next.
            char    cByte;
            ssize_t iRead = read(STDIN_FILENO, &cByte, 1);
            g_bKeyReadAhead = iRead > 0;
            if (iRead <= 0)
                return EConsoleKey::None;

            wchar_t      wcCharacter = 0;
            const bool   bInSequence = !mbsinit(&g_PlainInputState);
            size_t       uiUsed = mbrtowc(&wcCharacter, &cByte, 1, &g_PlainInputState);
            if (uiUsed == static_cast<size_t>(-1) && bInSequence)
            {
                // The unfinished character is dropped, but the byte that broke
                // it off may begin one of its own (a newline must still end
                // the line).
                memset(&g_PlainInputState, 0, sizeof(g_PlainInputState));
                uiUsed = mbrtowc(&wcCharacter, &cByte, 1, &g_PlainInputState);
            }
            if (uiUsed == static_cast<size_t>(-2))
                continue;
            if (uiUsed == static_cast<size_t>(-1))
            {
                // Not a character of the locale's encoding: dropped.
                memset(&g_PlainInputState, 0, sizeof(g_PlainInputState));
                return EConsoleKey::None;
            }
            uiValue = static_cast<uint32_t>(wcCharacter);
            return EConsoleKey::Character;
        }
    }

    EConsoleKey ReadCursesKey(uint32_t& uiValue)
    {
        if (FollowTerminalResize())
            return EConsoleKey::Resized;

        wint_t    wcKey = 0;
        const int iResult = wget_wch(stdscr, &wcKey);
        g_bKeyReadAhead = iResult != ERR;
        if (iResult == OK)
        {
            uiValue = static_cast<uint32_t>(wcKey);
            return EConsoleKey::Character;
        }
        if (iResult != KEY_CODE_YES)
            return EConsoleKey::None;

        switch (wcKey)
        {
            case KEY_RESIZE:
                RelayoutWindows();
                return EConsoleKey::Resized;
            case KEY_DOWN: uiValue = CONSOLE_KEY_DOWN; break;
            case KEY_UP: uiValue = CONSOLE_KEY_UP; break;
            case KEY_LEFT: uiValue = CONSOLE_KEY_LEFT; break;
            case KEY_RIGHT: uiValue = CONSOLE_KEY_RIGHT; break;
            case KEY_BACKSPACE: uiValue = CONSOLE_KEY_BACKSPACE; break;
            case KEY_ENTER: uiValue = CONSOLE_KEY_ENTER; break;
            default:
                // Home, function keys, mouse events: no action, never typed.
                return EConsoleKey::None;
        }
        return EConsoleKey::KeyCode;
    }

    // Keys come from curses only while its screen is open.
    bool ReadsScreenKeys()
    {
        return IsScreenMode(GetConsoleMode()) && g_pInputWindow;
    }
}

void StartKeyReading()
{
    g_iKeyWaitDescriptor = WaitableStandardInput();
    g_bKeyReadAhead = false;
}

void StopKeyReading()
{
    g_iKeyWaitDescriptor = -1;
}

// Standard input stays blocking: on a terminal it shares its open file
// with standard output, whose writes would otherwise fail and lose lines
// whenever the terminal falls behind. The reads follow a poll instead.
void SetUpPlainInput()
{
    memset(&g_PlainInputState, 0, sizeof(g_PlainInputState));
}

EConsoleKey ReadConsoleKey(uint32_t& uiValue)
{
    if (ReadsPlainKeys())
        return ReadPlainKey(uiValue);
    if (!ReadsScreenKeys())
        return EConsoleKey::None;
    return ReadCursesKey(uiValue);
}

int GetKeyWaitDescriptor(bool& bKeyWaiting)
{
    // The same modes in which ReadConsoleKey reads keys.
    bKeyWaiting = false;
    if (!ReadsPlainKeys() && !ReadsScreenKeys())
        return -1;
    bKeyWaiting = g_bKeyReadAhead;
    return g_iKeyWaitDescriptor;
}

void NoteKeyWaitEvents(short sEvents)
{
    // Hung up, failed or closed: poll would report it at once in every sleep.
    if (sEvents & (POLLHUP | POLLERR | POLLNVAL))
        g_iKeyWaitDescriptor = -1;
}

bool CanWaitForKey()
{
    return IsScreenMode(GetConsoleMode()) && isatty(STDIN_FILENO);
}

void WaitForKey(int iKey)
{
    if (!IsScreenMode(GetConsoleMode()))
        return;

    for (;;)
    {
        refresh();
        // A quit signal ends the wait as the key would. The byte is read
        // without the stream's buffer, so that waiting for input can be
        // bounded and nothing typed is held back where poll cannot see it.
        if (IsQuitSignalled())
            return;
        pollfd poll_fd = { STDIN_FILENO, POLLIN, 0 };
        if (poll(&poll_fd, 1, 100) == 0)
            continue;
        unsigned char ucByte = 0;
        if ((poll_fd.revents & POLLIN) && read(STDIN_FILENO, &ucByte, 1) == 1 && ucByte == iKey)
            return;
        // Also at the end of input: a terminal may deliver more later.
        usleep(10 * 1000);
    }
}
