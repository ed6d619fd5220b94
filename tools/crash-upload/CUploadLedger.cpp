/*
 * Remembers, in a text file that several uploader processes share, which dumps have been dealt
 * with. A caller opens the file, takes the lock, reads the entries and then appends its own;
 * holding the lock from the read to the append keeps another uploader from working on the same
 * list. Read also notes whether the file ends in the middle of a line, and Append uses that note
 * to keep a new entry off the damaged one.
 */
#include "CUploadLedger.h"

#include "SharedUtil.Path.h"
#include "StopSignal.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    // How often a waiting uploader tries the lock again.
    constexpr int LOCK_RETRY_MS = 20;
}

// There is no separate unlock: closing the descriptor gives up the lock.
CUploadLedger::~CUploadLedger()
{
    if (m_iFd >= 0)
        close(m_iFd);
}

bool CUploadLedger::Open(const SString& strDirectory, SString& strError)
{
    const SString strPath = SharedUtil::JoinPath(strDirectory, FILE_NAME);
    // O_APPEND puts each write at the end of the file. O_CLOEXEC keeps a program started from here
    // from inheriting the descriptor, and with it the lock.
    m_iFd = open(strPath.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
    if (m_iFd < 0)
    {
        strError = SString("cannot open %s: ", strPath.c_str()) + strerror(errno);
        return false;
    }
    return true;
}

// Needs a successful Open. False means that the lock is not held, whether through a stop request
// or an error.
bool CUploadLedger::Lock()
{
    // Tried without blocking and waited for in between, so that a stop
    // request is seen while another uploader holds the lock.
    while (flock(m_iFd, LOCK_EX | LOCK_NB) != 0)
    {
        if (errno != EWOULDBLOCK && errno != EINTR)
            return false;
        if (!SleepUnlessStopped(LOCK_RETRY_MS))
            return false;
    }
    return true;
}

// Adds to done and problems without clearing them. Only a failed read gives false; damaged lines
// are reported in problems and passed over.
bool CUploadLedger::Read(std::set<SString>& done, std::vector<SString>& problems, SString& strError)
{
    SString strText;
    char    buffer[65536];
    for (off_t offset = 0;;)
    {
        // Reads by explicit offset, so a second Read starts at the beginning again.
        const ssize_t iRead = pread(m_iFd, buffer, sizeof(buffer), offset);
        if (iRead < 0 && errno == EINTR)
            continue;
        if (iRead < 0)
        {
            strError = SString("cannot read %s: ", FILE_NAME) + strerror(errno);
            return false;
        }
        if (iRead == 0)
            break;
        strText.append(buffer, static_cast<size_t>(iRead));
        offset += iRead;
    }

    m_bEndsCut = !strText.empty() && strText.back() != '\n';
    size_t uiLine = 1;
    for (size_t uiStart = 0; uiStart < strText.size(); ++uiLine)
    {
        size_t       uiEnd = strText.find('\n', uiStart);
        const bool   bCut = uiEnd == std::string::npos;
        if (bCut)
            uiEnd = strText.size();
        const SString strLine = strText.substr(uiStart, uiEnd - uiStart);
        // Ends the loop in both cases: after a final newline uiStart equals the size, so no empty
        // line follows, and after a cut line it is one more.
        uiStart = uiEnd + 1;
        SLedgerEntry entry;
        // A line that lost only its newline can still be a whole entry. Its dump then counts as
        // done and is not sent twice.
        const bool   bWhole = ParseLedgerLine(strLine, entry);
        if (bWhole)
            done.insert(entry.strDump);
        if (bCut)
            problems.push_back(SString("%s line %zu is cut off", FILE_NAME, uiLine) +
                               (bWhole ? SString(" after its last field; it is kept") : SString("; it is ignored")));
        else if (!bWhole)
            problems.push_back(SString("%s line %zu is not an entry; it is ignored", FILE_NAME, uiLine));
    }
    return true;
}

bool CUploadLedger::Append(const SLedgerEntry& entry, SString& strError)
{
    // After a cut end such as "abc", the newline goes first, in the same write, so that "abc"
    // stays a line of its own and the new entry can be read back.
    const SString strLine = (m_bEndsCut ? SString("\n") : SString()) + FormatLedgerLine(entry);
    ssize_t       iWritten;
    do
        iWritten = write(m_iFd, strLine.data(), strLine.size());
    while (iWritten < 0 && errno == EINTR);
    // A short write counts as a failure and is not continued, so the caller learns that the entry
    // is not whole.
    if (iWritten != static_cast<ssize_t>(strLine.size()))
    {
        strError = SString("cannot add to %s: ", FILE_NAME) + (iWritten < 0 ? strerror(errno) : "the disk took only part of the line");
        // What did reach the file is a cut line; the next one starts anew.
        m_bEndsCut = iWritten > 0;
        return false;
    }
    m_bEndsCut = false;
    return true;
}
