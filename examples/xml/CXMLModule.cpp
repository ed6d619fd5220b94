/*
 * Loads, creates and closes XML documents, which m_Files owns while they are open. SetModDirectory
 * has to come first: it finds the real directory to which Resolve confines paths, and without one
 * both loading and creating fail. LoadFile resolves, reads and parses before the document joins
 * m_Files, so a failed load leaves no document behind. CreateFile only makes an empty document in
 * memory; its file is written by Save.
 */
#include "CXMLModule.h"

#include "ConfinedPath.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    // Configuration and map files are small; anything larger is a mistake,
    // and a parsed document takes many times its size in memory.
    constexpr off_t MAX_FILE_SIZE = 1024 * 1024;
    // This text has to change together with MAX_FILE_SIZE.
    const char      MAX_FILE_SIZE_TEXT[] = "larger than 1 MiB";

    void CopyError(const std::string& strError, char* szError, int iErrorSize)
    {
        if (szError && iErrorSize > 0)
            snprintf(szError, static_cast<size_t>(iErrorSize), "%s", strError.c_str());
    }

    // The whole regular file, or false with the reason.
    bool ReadRegularFile(const std::string& strFile, const char* szShownPath, std::string& strContent, std::string& strError)
    {
        // Without blocking: opening a FIFO would otherwise wait for a writer
        // for ever. Only a regular file is read, and there the flag changes
        // nothing.
        const int iFile = open(strFile.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (iFile < 0)
        {
            strError = std::string(szShownPath) + ": " + strerror(errno);
            return false;
        }
        struct stat info = {};
        // The open descriptor is examined, not the path, so the file checked is the one that is
        // read even if the path is replaced meanwhile.
        bool        bOk = fstat(iFile, &info) == 0;
        if (bOk && !S_ISREG(info.st_mode))
        {
            strError = std::string(szShownPath) + ": not a regular file";
            bOk = false;
        }
        else if (bOk && info.st_size > MAX_FILE_SIZE)
        {
            strError = std::string(szShownPath) + ": " + MAX_FILE_SIZE_TEXT;
            bOk = false;
        }
        char buffer[8192];
        while (bOk)
        {
            const ssize_t iRead = read(iFile, buffer, sizeof(buffer));
            if (iRead < 0 && errno == EINTR)
                continue;
            if (iRead < 0)
            {
                strError = std::string(szShownPath) + ": " + strerror(errno);
                bOk = false;
            }
            // A read of 0 is the end of the file and leaves bOk true; an error has already set it
            // to false.
            if (iRead <= 0)
                break;
            strContent.append(buffer, static_cast<size_t>(iRead));
            // The size is checked again because a file can grow after fstat. Exactly 1048576 bytes
            // are accepted, one more is refused.
            if (strContent.size() > static_cast<size_t>(MAX_FILE_SIZE))
            {
                strError = std::string(szShownPath) + ": " + MAX_FILE_SIZE_TEXT;
                bOk = false;
            }
        }
        close(iFile);
        return bOk;
    }
}

void CXMLModule::SetModDirectory(const char* szModDirectory)
{
    m_strModDirectory = szModDirectory ? szModDirectory : "";
    // Cleared first, so a directory that cannot be resolved does not leave the previous one in
    // force. Documents already open keep the directory they were made with.
    m_strRealModDirectory.clear();
    if (char* szReal = realpath(m_strModDirectory.c_str(), nullptr))
    {
        m_strRealModDirectory = szReal;
        // realpath allocated this buffer with malloc, so it has to go back through free.
        free(szReal);
    }
}

CXMLFile* CXMLModule::LoadFile(const char* szPath, char* szError, int iErrorSize)
{
    std::string strResolved, strContent, strError;
    if (!Resolve(szPath, false, strResolved, szError, iErrorSize))
        return nullptr;
    // Messages show szPath as the caller gave it, not the resolved path.
    if (!ReadRegularFile(strResolved, szPath, strContent, strError))
    {
        CopyError(strError, szError, iErrorSize);
        return nullptr;
    }
    auto pFile = std::make_unique<CXMLDocument>(szPath, m_strRealModDirectory);
    if (!pFile->Parse(strContent, strError))
    {
        CopyError(strError, szError, iErrorSize);
        return nullptr;
    }
    m_Files.push_back(std::move(pFile));
    // pFile is empty after the move, so the result comes from m_Files. It stays valid until
    // CloseFile, since growth moves only the owning pointers.
    return m_Files.back().get();
}

CXMLFile* CXMLModule::CreateFile(const char* szPath, char* szError, int iErrorSize)
{
    std::string strResolved;
    // The file may be missing, as it need not exist before the first Save.
    if (!Resolve(szPath, true, strResolved, szError, iErrorSize))
        return nullptr;
    m_Files.push_back(std::make_unique<CXMLDocument>(szPath, m_strRealModDirectory));
    return m_Files.back().get();
}

void CXMLModule::CloseFile(CXMLFile* pFile)
{
    for (auto it = m_Files.begin(); it != m_Files.end(); ++it)
        if (it->get() == pFile)
        {
            // This destroys the document with all its node objects, and edits that were not saved
            // are lost. A null or unknown pointer matches no entry and is ignored.
            m_Files.erase(it);
            return;
        }
}

const char* CXMLModule::GetModDirectory()
{
    return m_strModDirectory.c_str();
}

bool CXMLModule::Resolve(const char* szPath, bool bMayBeMissing, std::string& strResolved, char* szError, int iErrorSize)
{
    // This is empty both before SetModDirectory and after it failed to resolve the directory, and
    // then there is nothing to confine a path to.
    if (m_strRealModDirectory.empty())
    {
        CopyError("the mod directory '" + m_strModDirectory + "' does not exist", szError, iErrorSize);
        return false;
    }
    std::string strError;
    if (ResolveConfinedPath(m_strRealModDirectory, szPath, bMayBeMissing, strResolved, strError))
        return true;
    CopyError(strError, szError, iErrorSize);
    return false;
}
