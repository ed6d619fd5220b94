// Where the build put the programs and modules that the tests run.
#pragma once

#include <string>

inline std::string BuildPath(const std::string& strRelative)
{
    return std::string(KVX_BUILD_DIR) + "/" + strRelative;
}

inline std::string LauncherPath() { return BuildPath("server/kvx-server"); }
inline std::string CoreLibraryPath() { return BuildPath("server/core.so"); }
inline std::string TestModulePath(const std::string& strName) { return BuildPath("tests/modules/" + strName + ".so"); }
