// Paths as text: one canonical form, joining, splitting off the directory,
// the file name or the extension, relative paths, free variants of a file
// name. "/" is the separator; backslashes are accepted and made "/". Nothing
// here resolves "." or "..", follows links or changes letter case.
//
//     SString strModule = SharedUtil::JoinPath(strBaseDir, "mods", "deathmatch", "deathmatch.so");
#pragma once

#include "SString.h"

namespace SharedUtil
{
    // Backslashes become "/" and runs of "/" one "/", except a leading "//"
    // (a network path) and the "//" after a scheme name at the start
    // ("file://host/dir"). A drive letter is not a scheme: "C://x" gives "C:/x".
    SString ConformPath(const SString& strPath);

    // The parts joined with "/" and conformed; an empty fourth or fifth one is left out.
    SString JoinPath(const SString& strPart1, const SString& strPart2);
    SString JoinPath(const SString& strPart1, const SString& strPart2, const SString& strPart3, const SString& strPart4 = "",
                     const SString& strPart5 = "");

    // strRelative below the settled directory strDirectory (conformed, no
    // trailing "/" but the root's): the root is "/" itself, and what lies
    // below it starts with one "/", not a network path's "//".
    SString PathBelow(const SString& strDirectory, const SString& strRelative);

    // Empty when the system cannot tell.
    SString GetCurrentWorkingDirectory();

    bool IsAbsolutePath(const SString& strPath);

    // strPath below strBasePath when it starts with it, compared without
    // regard to ASCII case and not looking for a separator after the base
    // ("/srv/a" makes "/srv/ab/c" into "b/c"); otherwise strPath conformed.
    SString MakeRelativePath(const SString& strBasePath, const SString& strPath);

    // The conformed path cut at its last "/"; without one the directory is
    // empty and the whole path is the file name. Null outputs are skipped.
    void    SplitPathAndFileName(const SString& strPathFilename, SString* pstrPath = nullptr, SString* pstrFilename = nullptr);
    SString ExtractDirectory(const SString& strPathFilename);
    SString ExtractFileName(const SString& strPathFilename);

    // The name (not conformed) cut at its last "."; without one the main part
    // is empty, the extension is the whole name and the result is false.
    bool    SplitExtension(const SString& strFilename, SString* pstrMain = nullptr, SString* pstrExt = nullptr);
    SString ExtractExtension(const SString& strFilename);
    SString ExtractBeforeExtension(const SString& strFilename);

    // The conformed path itself when nothing is there, else the first free
    // "<stem>_<n><.ext>" for n = 1, 2, ... ("log.txt" -> "log_1.txt").
    SString MakeUniquePath(const SString& strPath);

    // The part below the first known resource folder ("/resources/",
    // "/resource-cache/unzipped/", "/http-client-files-no-client-cache/",
    // "/deathmatch/", tried in that order), with "\" made "/"; a path
    // shortened as ".../rest" loses its first component. Null gives "".
    SString StripResourcePathPrefix(const char* szPath);
}
