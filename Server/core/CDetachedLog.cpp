#include "CDetachedLog.h"

#include "SharedUtil.File.h"
#include "SharedUtil.LogRotation.h"
#include "SharedUtil.Time.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

CDetachedLog::~CDetachedLog()
{
    Close();
}

int CDetachedLog::OpenFile(const SString& strPath, SString* pstrProblem)
{
    // O_NOFOLLOW: a link planted at the path must not make the server
    // append to the file it points at. O_NONBLOCK: a FIFO there must not
    // hold up the open; it is refused below like any other non-file.
    const int iDescriptor = open(strPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, FILE_MODE);
    if (iDescriptor < 0)
    {
        if (pstrProblem)
            *pstrProblem = errno == ELOOP ? SString("it is a symbolic link") : SString(strerror(errno));
        return -1;
    }
    struct stat status = {};
    if (fstat(iDescriptor, &status) != 0 || !S_ISREG(status.st_mode))
    {
        close(iDescriptor);
        if (pstrProblem)
            *pstrProblem = "it is not a regular file";
        return -1;
    }
    fcntl(iDescriptor, F_SETFL, O_APPEND);
    return iDescriptor;
}

bool CDetachedLog::Open(const SString& strPath, SString* pstrProblem)
{
    Close();
    m_bLineStart = true;
    SharedUtil::CreateParentDirectories(strPath);
    // The rotation reads what is at the path: not through a link, and not
    // from a FIFO, whose open would wait for a writer.
    struct stat status = {};
    if (lstat(strPath.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
    {
        if (pstrProblem)
            *pstrProblem = S_ISLNK(status.st_mode) ? "it is a symbolic link" : S_ISDIR(status.st_mode) ? "it is a directory" : "it is not a regular file";
        return false;
    }
    SharedUtil::RotateLogFile(strPath, ROTATE_LIMIT_KB, ROTATE_BACKUPS);

    const int iDescriptor = OpenFile(strPath, pstrProblem);
    if (iDescriptor < 0)
        return false;
    m_pFile = fdopen(iDescriptor, "a");
    if (!m_pFile)
    {
        if (pstrProblem)
            *pstrProblem = strerror(errno);
        close(iDescriptor);
        return false;
    }
    m_strPath = strPath;
    return true;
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
        const char*  pNewline = strchr(p, '\n');
        const size_t uiLength = pNewline ? static_cast<size_t>(pNewline - p) + 1 : strlen(p);
        fwrite(p, 1, uiLength, m_pFile);
        m_bWrittenSinceLook = true;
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

bool CDetachedLog::Reopen(SString* pstrProblem)
{
    if (!m_pFile)
        return false;
    Flush();
    const int iDescriptor = OpenFile(m_strPath, pstrProblem);
    if (iDescriptor < 0)
        return false;
    // The new file takes the old one's number, so that the crash path's
    // copy of the descriptor never points at a closed or reused one.
    const bool bTaken = dup3(iDescriptor, fileno(m_pFile), O_CLOEXEC) >= 0;
    const int  iErrno = errno;
    close(iDescriptor);
    if (!bTaken)
    {
        if (pstrProblem)
            *pstrProblem = strerror(iErrno);
        return false;
    }
    return true;
}

void CDetachedLog::RotateIfFull()
{
    if (!m_pFile || !m_bWrittenSinceLook)
        return;
    m_bWrittenSinceLook = false;
    // The rule of RotateLogFile: whole KiB beyond the limit. The file's own
    // size, so that what another writer added counts too.
    struct stat status = {};
    if (fstat(fileno(m_pFile), &status) != 0 || static_cast<unsigned long long>(status.st_size) / 1024 <= ROTATE_LIMIT_KB)
        return;
    Flush();
    SharedUtil::RotateLogFile(m_strPath, ROTATE_LIMIT_KB, ROTATE_BACKUPS);
    // When the new file cannot be opened, writing goes on into the old one
    // under its new name.
    Reopen();
}
