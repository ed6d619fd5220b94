#include "SharedUtil.LogRotation.h"

#include "SharedUtil.File.h"

namespace SharedUtil
{
    namespace
    {
        // The log itself for 0, else "<log>.<number>".
        SString BackupPath(const SString& strPath, unsigned int uiNumber)
        {
            return uiNumber == 0 ? strPath : strPath + SString(".%u", uiNumber);
        }
    }

    void RotateLogFile(const SString& strPath, unsigned int uiLimitKB, unsigned int uiBackups)
    {
        if (uiLimitKB == 0)
            return;
        // A file that cannot be opened measures 0 and so never exceeds a limit of 2 or more.
        if (uiLimitKB > 1 && FileSize(strPath) / 1024 <= uiLimitKB)
            return;

        // Oldest first, so that each move has a free target.
        for (unsigned int i = uiBackups; i-- > 0;)
        {
            const SString strSource = BackupPath(strPath, i);
            const SString strTarget = BackupPath(strPath, i + 1);
            FileDelete(strTarget);
            FileRename(strSource, strTarget);
            FileDelete(strSource);
        }
        FileDelete(strPath);
    }
}
