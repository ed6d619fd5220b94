// SString: the 8-bit string of the whole system. It is std::string extended
// by operations only (no data members), so it converts freely to and from
// the standard type and can be passed by value across module boundaries.
#pragma once

#include <string>

class SString : public std::string
{
public:
    SString() = default;
    SString(const char* szText) : std::string(szText ? szText : "") {}
    SString(const std::string& strText) : std::string(strText) {}
    SString(std::string&& strText) : std::string(std::move(strText)) {}
    SString(const char* szText, size_t uiLength) : std::string(szText, uiLength) {}
};
