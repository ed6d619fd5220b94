#include "Console.h"

#include <cstdarg>
#include <cstdio>
#include <string>

void PrintMessage(const char* szFormat, ...)
{
    va_list vl;
    va_start(vl, szFormat);
    va_list vlCopy;
    va_copy(vlCopy, vl);
    int iLength = vsnprintf(nullptr, 0, szFormat, vlCopy);
    va_end(vlCopy);

    std::string strText;
    if (iLength > 0)
    {
        strText.resize(static_cast<size_t>(iLength));
        vsnprintf(&strText[0], strText.size() + 1, szFormat, vl);
    }
    va_end(vl);

    printf("%s", strText.c_str());
}
