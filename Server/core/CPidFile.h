// The detached server's process id in a file beside its log, so that the
// operator can stop it by its id and a second server started in the same
// directory can tell that it would share the log. The file is removed when
// the object goes, but only while it still holds the id written here: a
// later server's file stays.
//
//     CPidFile pidFile;
//     if (const int iOther = pidFile.Claim(strLogDirectory + "/server.pid"))
//         PrintMessage("WARNING: ... process %d ...\n", iOther);
#pragma once

#include "SString.h"

class CPidFile
{
public:
    CPidFile() = default;
    ~CPidFile();
    CPidFile(const CPidFile&) = delete;
    CPidFile& operator=(const CPidFile&) = delete;

    // Writes this process's id to strPath. Answers the id of another process
    // that the file named and that still runs, else 0. A file this object
    // wrote before (in the process this one was forked from) names no other.
    int  Claim(const SString& strPath);
    void Remove();

private:
    SString m_strPath;
    int     m_iWrittenId = 0;
};
