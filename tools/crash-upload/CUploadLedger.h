// The upload ledger file, "uploaded.log" in the dump directory: which dumps
// are done with, and the lock that lets only one uploader at a time send.
// Uploaders started together (a timer and a path unit) each take the lock
// for their whole run, so the second one reads the ledger only after the
// first has recorded what it sent. Lines are added with O_APPEND, each in a
// single write.
//
//     CUploadLedger ledger;
//     if (ledger.Open(strDirectory, strError) && ledger.Lock())
//     {
//         std::set<SString> done;
//         ledger.Read(done, problems);
//         ledger.Append(entry, strError);
//     }
#pragma once

#include "LedgerLine.h"
#include "SString.h"

#include <set>
#include <vector>

class CUploadLedger
{
public:
    static constexpr const char* FILE_NAME = "uploaded.log";

    CUploadLedger() = default;
    ~CUploadLedger();
    CUploadLedger(const CUploadLedger&) = delete;
    CUploadLedger& operator=(const CUploadLedger&) = delete;

    // Opens the ledger of the directory, creating it when missing.
    [[nodiscard]] bool Open(const SString& strDirectory, SString& strError);
    // Waits for the exclusive lock; false when a stop was requested first.
    [[nodiscard]] bool Lock();
    // The dumps the ledger lists; problems gets a line for each line that
    // is not a whole entry (and for a last line cut off without its "\n").
    [[nodiscard]] bool Read(std::set<SString>& done, std::vector<SString>& problems, SString& strError);
    // Adds the entry's line. After a line that was cut off, the new one
    // starts on a line of its own.
    [[nodiscard]] bool Append(const SLedgerEntry& entry, SString& strError);

private:
    int  m_iFd = -1;
    bool m_bEndsCut = false;   // the file does not end with "\n"
};
