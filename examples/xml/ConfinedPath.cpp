/*
 * Normalises the separators of a relative path, refuses what its text alone rules out, then lets
 * realpath follow the links and checks that the result starts with the directory. When the whole
 * path does not resolve and may be missing, the same check runs on its parent and the name is
 * appended unresolved. A refusal fills strError and leaves strResolved as it was.
 */
#include "ConfinedPath.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace
{
    bool RealPath(const std::string& strPath, std::string& strReal)
    {
        // Given a null buffer, realpath allocates the result with malloc, so it must be released
        // with free. On failure errno tells the caller why.
        std::unique_ptr<char, decltype(&free)> szReal(realpath(strPath.c_str(), nullptr), &free);
        if (!szReal)
            return false;
        strReal = szReal.get();
        return true;
    }

    bool IsInside(const std::string& strRealDirectory, const std::string& strReal)
    {
        if (strReal.compare(0, strRealDirectory.size(), strRealDirectory) != 0)
            return false;
        // "/srv/mod" must not accept "/srv/modx"; the root directory holds everything.
        return strReal.size() > strRealDirectory.size() &&
               (strReal[strRealDirectory.size()] == '/' || strRealDirectory == "/");
    }
}

bool ResolveConfinedPath(const std::string& strRealDirectory, const char* szPath, bool bMayBeMissing, std::string& strResolved,
                         std::string& strError)
{
    if (!szPath || !*szPath)
    {
        strError = "empty path";
        return false;
    }
    std::string strPath = szPath;
    // Converted first, so the checks below need to know only one separator: "maps\..\a.xml" is cut
    // at the same places as "maps/../a.xml".
    for (char& c : strPath)
        if (c == '\\')
            c = '/';
    if (strPath[0] == '/')
    {
        strError = "'" + std::string(szPath) + "' is an absolute path; paths are relative to the mod directory";
        return false;
    }
    // Any ".." component is refused, even one that would stay inside: the
    // rule is simple to state and to check.
    for (size_t uiStart = 0; uiStart <= strPath.size();)
    {
        // In "a/../b" the second component starts at 2, ends at 4 and is refused. The whole
        // component is compared, so a name such as "..a" passes.
        size_t uiEnd = strPath.find('/', uiStart);
        if (uiEnd == std::string::npos)
            uiEnd = strPath.size();
        if (strPath.compare(uiStart, uiEnd - uiStart, "..") == 0)
        {
            strError = "'" + std::string(szPath) + "' leaves the mod directory";
            return false;
        }
        uiStart = uiEnd + 1;
    }
    if (strPath.back() == '/')
    {
        strError = "'" + std::string(szPath) + "' is not a file name";
        return false;
    }

    const std::string strJoined = strRealDirectory + "/" + strPath;
    std::string       strReal;
    if (RealPath(strJoined, strReal))
    {
        if (!IsInside(strRealDirectory, strReal))
        {
            strError = "'" + std::string(szPath) + "' leads out of the mod directory";
            return false;
        }
        strResolved = strReal;
        return true;
    }
    // Saved before the message is built, since an allocation may change errno.
    const int iErrno = errno;
    if (iErrno != ENOENT || !bMayBeMissing)
    {
        strError = std::string(szPath) + ": " + strerror(iErrno);
        return false;
    }
    // A new file: its directory must exist and lie inside. A dangling link in
    // the last place is refused later by opening without following links.
    const size_t      uiSlash = strJoined.rfind('/');
    const std::string strName = strJoined.substr(uiSlash + 1);
    std::string       strParent;
    if (!RealPath(strJoined.substr(0, uiSlash), strParent))
    {
        strError = std::string(szPath) + ": " + strerror(errno);
        return false;
    }
    // A new file directly in the mod directory has that directory as its parent, which IsInside
    // alone would refuse because it wants a longer path.
    if (strParent != strRealDirectory && !IsInside(strRealDirectory, strParent))
    {
        strError = "'" + std::string(szPath) + "' leads out of the mod directory";
        return false;
    }
    strResolved = strParent + "/" + strName;
    return true;
}
