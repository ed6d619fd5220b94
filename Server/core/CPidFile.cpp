#include "CPidFile.h"

#include "SharedUtil.File.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <unistd.h>

namespace
{
    // The id the file holds, or 0 for a missing or unreadable file.
    int ReadProcessId(const SString& strPath)
    {
        SString strText;
        if (!SharedUtil::FileLoad(strPath, strText))
            return 0;
        const long lId = strtol(strText.c_str(), nullptr, 10);
        return lId > 0 && lId <= 0x7fffffff ? static_cast<int>(lId) : 0;
    }

    bool IsRunning(int iProcessId)
    {
        return kill(iProcessId, 0) == 0 || errno == EPERM;
    }
}

CPidFile::~CPidFile()
{
    Remove();
}

int CPidFile::Claim(const SString& strPath)
{
    const int iFound = ReadProcessId(strPath);
    const int iOwn = static_cast<int>(getpid());
    const int iOther = iFound != 0 && iFound != iOwn && iFound != m_iWrittenId && IsRunning(iFound) ? iFound : 0;
    m_strPath = strPath;
    m_iWrittenId = SharedUtil::FileSave(strPath, SString("%d\n", iOwn), true) ? iOwn : 0;
    return iOther;
}

void CPidFile::Remove()
{
    if (m_iWrittenId != 0 && ReadProcessId(m_strPath) == m_iWrittenId)
        unlink(m_strPath.c_str());
    m_iWrittenId = 0;
}
