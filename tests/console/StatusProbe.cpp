// Opens the full-screen console, draws the status text given as the first
// argument (\xNN escapes allowed) once and waits for 'q'. It hands the bar
// texts longer than a mod's buffer, which the launcher's mod cannot.
#include "Console.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>

int main(int argc, char* argv[])
{
    std::string strText;
    for (const char* p = argc > 1 ? argv[1] : ""; *p; ++p)
    {
        if (p[0] == '\\' && p[1] == 'x' && p[2] && p[3])
        {
            const char szHex[3] = { p[2], p[3], 0 };
            strText += static_cast<char>(strtol(szHex, nullptr, 16));
            p += 3;
        }
        else
            strText += *p;
    }

    OpenConsole();
    DrawStatusBar(strText.c_str());
    for (;;)
    {
        RefreshConsoleWindows();
        uint32_t uiValue = 0;
        if (ReadConsoleKey(uiValue) == EConsoleKey::Character && uiValue == 'q')
            break;
        usleep(5000);
    }
    CloseConsole();
    return 0;
}
