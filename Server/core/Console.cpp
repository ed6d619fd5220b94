#include "Console.h"

#include "SString.h"

#include <cstdarg>
#include <cstdio>

void PrintMessage(const char* szFormat, ...)
{
    va_list vl;
    va_start(vl, szFormat);
    SString strText;
    strText.FormatV(szFormat, vl);
    va_end(vl);

    printf("%s", strText.c_str());
}
