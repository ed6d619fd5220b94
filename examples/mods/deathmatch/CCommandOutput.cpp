/*
 * Formats a command's text once, prints it, and appends the same text to the answer if one was
 * given.
 */
#include "CCommandOutput.h"

#include "CServerInterface.h"

#include <cstdarg>

void CCommandOutput::Print(const char* szFormat, ...)
{
    va_list vaArgs;
    va_start(vaArgs, szFormat);
    SString strText;
    strText.FormatV(szFormat, vaArgs);
    va_end(vaArgs);
    m_pServer->Printf("%s", strText.c_str());
    if (m_pAnswer)
        *m_pAnswer += strText;
}
