// Turns a path that a mod gives relative to its directory into the real path
// of a file below that directory, or refuses it: an empty or absolute path,
// a ".." component, or links that lead out of the directory. Backslashes
// count as separators.
//
//     std::string strFile, strError;
//     if (!ResolveConfinedPath("/srv/game/mods/deathmatch", "maps/a.xml", false, strFile, strError))
//         puts(strError.c_str());
#pragma once

#include <string>

// strRealDirectory is the directory with its links resolved (realpath). With
// bMayBeMissing the file itself need not exist, only its parent directory;
// a missing file is then answered as its parent's real path and its name.
bool ResolveConfinedPath(const std::string& strRealDirectory, const char* szPath, bool bMayBeMissing, std::string& strResolved,
                         std::string& strError);
