// Runs "cmake --install" of this build into a prefix, as an operator or a
// mod developer would: the server directory and the mod SDK.
#pragma once

#include "BuildPaths.h"
#include "CChildProcess.h"

#include <string>

inline SChildResult InstallBuildInto(const std::string& strPrefix)
{
    SChildOptions options;
    options.strProgram = KVX_CMAKE_COMMAND;
    options.arguments = { "cmake", "--install", BuildPath(""), "--prefix", strPrefix };
    options.iTimeoutMs = 60000;
    return RunChild(options);
}
