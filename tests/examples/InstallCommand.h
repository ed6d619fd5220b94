// Runs "cmake --install" of this build into a prefix, as an operator or a
// mod developer would: the server directory and the mod SDK, or only the
// named component ("sdk").
#pragma once

#include "BuildPaths.h"
#include "CChildProcess.h"

#include <string>

inline SChildResult InstallBuildInto(const std::string& strPrefix, const std::string& strComponent = "")
{
    SChildOptions options;
    options.strProgram = KVX_CMAKE_COMMAND;
    options.arguments = { "cmake", "--install", BuildPath(""), "--prefix", strPrefix };
    if (!strComponent.empty())
        options.arguments.insert(options.arguments.end(), { "--component", strComponent });
    options.iTimeoutMs = 60000;
    return RunChild(options);
}
