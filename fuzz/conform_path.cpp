// Checks ConformPath on any bytes: conforming twice changes nothing, no
// backslash is left, at most one doubled "/" remains and only where a
// network path or a leading scheme name keeps it, and only the lengths of
// separator runs change.
#include "SharedUtil.Path.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{
    void Fail(const char* szWhat)
    {
        fprintf(stderr, "ConformPath: %s\n", szWhat);
        abort();
    }

    // The text with every run of separators made one "/".
    std::string CollapseSeparators(const std::string& strText)
    {
        std::string strResult;
        for (char c : strText)
        {
            const bool bSeparator = c == '/' || c == '\\';
            if (!bSeparator)
                strResult += c;
            else if (strResult.empty() || strResult.back() != '/')
                strResult += '/';
        }
        return strResult;
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uiSize)
{
    const SString strInput(std::string(reinterpret_cast<const char*>(pData), uiSize));
    const SString strOnce = SharedUtil::ConformPath(strInput);

    if (SharedUtil::ConformPath(strOnce) != strOnce)
        Fail("not idempotent");
    if (strOnce.find('\\') != std::string::npos)
        Fail("backslash left");
    if (strOnce.find("///") != std::string::npos)
        Fail("run of three slashes left");
    // Runs of separators may only get shorter, never vanish or move.
    if (CollapseSeparators(strOnce) != CollapseSeparators(strInput))
        Fail("changed more than the length of separator runs");

    const size_t uiDouble = strOnce.find("//");
    if (uiDouble != std::string::npos)
    {
        if (strOnce.find("//", uiDouble + 1) != std::string::npos)
            Fail("more than one doubled slash");
        const bool bNetwork = uiDouble == 0;
        const bool bScheme = uiDouble > 0 && strOnce[uiDouble - 1] == ':' && strOnce.find('/') == uiDouble &&
                             !(uiDouble == 2 && strOnce[1] == ':');
        if (!bNetwork && !bScheme)
            Fail("doubled slash outside a kept prefix");
    }
    return 0;
}
