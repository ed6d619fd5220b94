// Size-limited log files: once a log has grown beyond its limit it is moved
// aside as "<log>.1", earlier backups move up one number ("<log>.1" becomes
// "<log>.2" and so on), and the oldest beyond the number kept is dropped.
//
//     SharedUtil::RotateLogFile("server.log", 1024, 3);   // keep server.log.1 ... .3
#pragma once

#include "SString.h"

namespace SharedUtil
{
    // uiLimitKB 0 turns rotation off; 1 rotates whatever the size; otherwise
    // the file rotates when its size in whole KiB (remainder dropped) is
    // greater than uiLimitKB, and a missing file is left alone. With no
    // backups, rotating deletes the file. Failures to remove or rename are
    // ignored.
    void RotateLogFile(const SString& strPath, unsigned int uiLimitKB, unsigned int uiBackups);
}
