/*
 * Appends console text to a file and stamps each line as its first piece arrives; m_bLineStart
 * carries the line state from one Write to the next.
 */
#include "CDetachedLog.h"

#include "SharedUtil.File.h"
#include "SharedUtil.LogRotation.h"
#include "SharedUtil.Time.h"

#include <cstring>

CDetachedLog::~CDetachedLog()
{
    Close();
}

bool CDetachedLog::Open(const SString& strPath)
{
    // The old file must be closed before the rotation, which may concern the same path.
    Close();
    SharedUtil::CreateParentDirectories(strPath);
    SharedUtil::RotateLogFile(strPath, ROTATE_LIMIT_KB, ROTATE_BACKUPS);

    m_pFile = fopen(strPath.c_str(), "a");
    m_bLineStart = true;
    return m_pFile != nullptr;
}

void CDetachedLog::Close()
{
    if (!m_pFile)
        return;
    fclose(m_pFile);
    m_pFile = nullptr;
}

void CDetachedLog::Write(const char* szText)
{
    if (!m_pFile || !szText)
        return;
    for (const char* p = szText; *p;)
    {
        if (m_bLineStart)
        {
            const SString strStamp = "[" + SharedUtil::GetTimeString(true, false, true) + "] ";
            fwrite(strStamp.data(), 1, strStamp.size(), m_pFile);
            m_bLineStart = false;
        }
        // Each pass writes up to and including one newline: "ab\ncd" gives two stamped pieces, and
        // a following "ef\n" continues "cd" without a stamp.
        const char*  pNewline = strchr(p, '\n');
        const size_t uiLength = pNewline ? static_cast<size_t>(pNewline - p) + 1 : strlen(p);
        fwrite(p, 1, uiLength, m_pFile);
        p += uiLength;
        if (pNewline)
            m_bLineStart = true;
    }
}

void CDetachedLog::Flush()
{
    if (m_pFile)
        fflush(m_pFile);
}
