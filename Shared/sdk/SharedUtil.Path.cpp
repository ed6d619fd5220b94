#include "SharedUtil.Path.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace SharedUtil
{
    SString ConformPath(const SString& strPath)
    {
        const SString strSlashed = strPath.Replace("\\", "/", false);
        const size_t  uiPos = strSlashed.find("//");
        if (uiPos == std::string::npos)
            return strSlashed;

        // A "//" at the very start is kept; one further in has to pass the scheme test below.
        bool bKeepPrefix = uiPos == 0;
        if (uiPos > 0 && !(uiPos == 2 && strSlashed[1] == ':'))
        {
            // "name://" at the very start of the text: a scheme, not a doubled separator.
            bKeepPrefix = strSlashed[uiPos - 1] == ':' && strSlashed.find('/') == uiPos;
        }

        if (!bKeepPrefix)
            return strSlashed.Replace("//", "/", true);
        const int iKept = static_cast<int>(uiPos) + 1;
        return strSlashed.Left(iKept) + strSlashed.SubStr(iKept).Replace("//", "/", true);
    }

    SString JoinPath(const SString& strPart1, const SString& strPart2)
    {
        // An empty first part leaves the "/" in front, so "" and "x" give "/x", an absolute path.
        return ConformPath(strPart1 + "/" + strPart2);
    }

    SString JoinPath(const SString& strPart1, const SString& strPart2, const SString& strPart3, const SString& strPart4, const SString& strPart5)
    {
        // The first three parts are joined even when empty: "a", "b" and "" give "a/b/".
        SString strJoined = strPart1 + "/" + strPart2 + "/" + strPart3;
        if (!strPart4.empty())
            strJoined = strJoined + "/" + strPart4;
        if (!strPart5.empty())
            strJoined = strJoined + "/" + strPart5;
        return ConformPath(strJoined);
    }

    SString PathBelow(const SString& strDirectory, const SString& strRelative)
    {
        if (strDirectory == "/")
            return JoinPath(".", strRelative).SubStr(1);
        return JoinPath(strDirectory, strRelative);
    }

    SString GetCurrentWorkingDirectory()
    {
        // The directory can be deeper than any fixed buffer: grow until it fits.
        std::vector<char> buffer(256);
        // Doubles from 256 bytes and gives up after trying 16 MiB.
        while (buffer.size() <= (1u << 24))
        {
            if (getcwd(buffer.data(), buffer.size()))
                return SString(buffer.data());
            // ERANGE means the buffer was too small; a larger one would not help with other
            // errors.
            if (errno != ERANGE)
                break;
            buffer.resize(buffer.size() * 2);
        }
        return SString();
    }

    bool IsAbsolutePath(const SString& strPath)
    {
        // A path with a drive letter, such as "C:/x", does not count as absolute here.
        return ConformPath(strPath).StartsWith("/");
    }

    SString MakeRelativePath(const SString& strBasePath, const SString& strPath)
    {
        const SString strBase = ConformPath(strBasePath);
        const SString strFull = ConformPath(strPath);
        const int     iBaseLength = static_cast<int>(strBase.length());
        // Upper-casing serves the comparison alone; the returned part keeps its own letter case.
        // Equal paths give "".
        if (strFull.length() >= strBase.length() && strFull.Left(iBaseLength).ToUpper() == strBase.ToUpper())
            return strFull.SubStr(iBaseLength).StripLeading("/");
        return strFull;
    }

    void SplitPathAndFileName(const SString& strPathFilename, SString* pstrPath, SString* pstrFilename)
    {
        // The -1 selects the last "/": "a/b/c.txt" is cut into "a/b" and "c.txt".
        ConformPath(strPathFilename).Split("/", pstrPath, pstrFilename, -1);
    }

    SString ExtractDirectory(const SString& strPathFilename)
    {
        SString strPath;
        SplitPathAndFileName(strPathFilename, &strPath, nullptr);
        return strPath;
    }

    SString ExtractFileName(const SString& strPathFilename)
    {
        SString strFilename;
        SplitPathAndFileName(strPathFilename, nullptr, &strFilename);
        return strFilename;
    }

    bool SplitExtension(const SString& strFilename, SString* pstrMain, SString* pstrExt)
    {
        return strFilename.Split(".", pstrMain, pstrExt, -1);
    }

    SString ExtractExtension(const SString& strFilename)
    {
        return strFilename.SplitRightPart(".", nullptr, -1);
    }

    SString ExtractBeforeExtension(const SString& strFilename)
    {
        return strFilename.SplitLeftPart(".", nullptr, -1);
    }

    SString MakeUniquePath(const SString& strPath)
    {
        const SString strConformed = ConformPath(strPath);
        SString       strFilename;
        SplitPathAndFileName(strConformed, nullptr, &strFilename);

        // The extension is the file name's, never a dot in a directory name.
        SString strStem = strConformed;
        SString strSuffix;
        SString strExt;
        if (SplitExtension(strFilename, nullptr, &strExt))
        {
            // The extra 1 is the dot: for "log.txt" 7 - 3 - 1 = 3 characters remain, "log".
            strStem = strConformed.Left(static_cast<int>(strConformed.length() - strExt.length() - 1));
            strSuffix = "." + strExt;
        }

        // A dangling symbolic link is taken: writing to its name would land elsewhere.
        SString     strCandidate = strConformed;
        struct stat info;
        // Each candidate is built from the original stem, giving "log_1.txt", then "log_2.txt",
        // not "log_1_2.txt". Any lstat failure ends the search, not just a missing file. Nothing
        // is created, so the name is free only as of this check.
        for (int iNumber = 1; lstat(strCandidate.c_str(), &info) == 0; ++iNumber)
            strCandidate = SString("%s_%d%s", strStem.c_str(), iNumber, strSuffix.c_str());
        return strCandidate;
    }

    SString StripResourcePathPrefix(const char* szPath)
    {
        const SString strPath = SString(szPath).Replace("\\", "/", false);
        // The order of the list decides, not the position in the path:
        // "/srv/deathmatch/resources/a.lua" gives "a.lua", because "/resources/" is tried before
        // "/deathmatch/".
        for (const char* szMarker : {"/resources/", "/resource-cache/unzipped/", "/http-client-files-no-client-cache/", "/deathmatch/"})
        {
            const size_t uiPos = strPath.find(szMarker);
            if (uiPos != std::string::npos)
                return strPath.substr(uiPos + strlen(szMarker));
        }
        // The cut is at the first "/", since the component after the dots may be incomplete:
        // "...ces/race/main.lua" gives "race/main.lua".
        if (strPath.StartsWith("...") && strPath.Contains("/"))
            return strPath.SplitRightPart("/", nullptr, 1);
        return strPath;
    }
}
