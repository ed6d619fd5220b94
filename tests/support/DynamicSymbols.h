// The names a shared library exports: its defined dynamic symbols, as nm
// lists them. Empty when the file cannot be read.
#pragma once

#include "CChildProcess.h"

#include <set>
#include <sstream>
#include <string>

inline std::set<std::string> DefinedDynamicSymbols(const std::string& strLibrary)
{
    std::istringstream    lines(RunAndRead({ "nm", "-D", "--defined-only", strLibrary }));
    std::set<std::string> names;
    for (std::string strLine; std::getline(lines, strLine);)
    {
        // "<address> <type> <name>"
        const size_t uiSpace = strLine.rfind(' ');
        if (uiSpace != std::string::npos)
            names.insert(strLine.substr(uiSpace + 1));
    }
    return names;
}
