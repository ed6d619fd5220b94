// Where the build laid out the example server: the launcher, core.so and the
// example modules in <build>/server, and the systemd units in <build>/systemd.
#pragma once

#include "BuildPaths.h"

#include <string>

inline std::string ServerDirectoryPath() { return BuildPath("server"); }
inline std::string ExampleModulePath(const std::string& strRelative) { return BuildPath("server/" + strRelative); }
inline std::string SystemdUnitPath(const std::string& strName) { return BuildPath("systemd/" + strName); }
