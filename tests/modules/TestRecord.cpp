/*
 * Gives test modules a shared way to log calls and read their options. The options come from the
 * process's own command line, read once and kept, so a module needs nobody to hand them over. The
 * same lookup picks the record file, to which each formatted line is appended; with no file named,
 * recording does nothing. The remaining helpers turn escaped option text into raw bytes, find the
 * module's path and read the monotonic clock.
 */
#include "TestRecord.h"

#include "TestClock.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

const std::vector<std::string>& TestProcessArguments()
{
    static const std::vector<std::string> arguments = [] {
        std::vector<std::string> result;
        FILE*                    pFile = fopen("/proc/self/cmdline", "rb");
        if (!pFile)
            return result;
        std::string strAll;
        char        buffer[4096];
        size_t      uiRead;
        while ((uiRead = fread(buffer, 1, sizeof(buffer), pFile)) > 0)
            strAll.append(buffer, uiRead);
        fclose(pFile);
        size_t uiStart = 0;
        while (uiStart < strAll.size())
        {
            // Arguments are NUL-terminated, so "a\0\0b\0" yields "a", "" and "b"; the last NUL
            // adds no empty entry because uiStart then equals the size.
            const size_t uiEnd = strAll.find('\0', uiStart);
            const size_t uiStop = uiEnd == std::string::npos ? strAll.size() : uiEnd;
            result.push_back(strAll.substr(uiStart, uiStop - uiStart));
            uiStart = uiStop + 1;
        }
        return result;
    }();
    return arguments;
}

const char* TestOptionValue(const char* szOption)
{
    const std::vector<std::string>& arguments = TestProcessArguments();
    // The last argument is never matched, as no value follows it. The first match wins, and the
    // pointer stays valid because the list is static and constant.
    for (size_t i = 0; i + 1 < arguments.size(); ++i)
        if (arguments[i] == szOption)
            return arguments[i + 1].c_str();
    return nullptr;
}

bool TestHasOption(const char* szOption)
{
    for (const std::string& strArgument : TestProcessArguments())
        if (strArgument == szOption)
            return true;
    return false;
}

void TestRecord(const char* szFormat, ...)
{
    // Settled on the first call: the option beats the environment variable, and later changes to
    // the variable have no effect.
    static const std::string strFile = [] {
        const char* szFile = TestOptionValue("--test-record");
        if (!szFile)
            szFile = getenv("KVX_TEST_RECORD");
        return std::string(szFile ? szFile : "");
    }();
    if (strFile.empty())
        return;

    char    szFixed[1024];
    va_list vaArgs;
    va_start(vaArgs, szFormat);
    const int iLength = vsnprintf(szFixed, sizeof(szFixed), szFormat, vaArgs);
    va_end(vaArgs);
    if (iLength < 0)
        return;
    std::string strLine;
    // iLength excludes the terminator, so 1023 characters still fit, while 1024 need a second pass
    // with a restarted argument list.
    if (static_cast<size_t>(iLength) < sizeof(szFixed))
        strLine.assign(szFixed, static_cast<size_t>(iLength));
    else
    {
        strLine.resize(static_cast<size_t>(iLength) + 1);
        va_start(vaArgs, szFormat);
        vsnprintf(&strLine[0], strLine.size(), szFormat, vaArgs);
        va_end(vaArgs);
        strLine.resize(static_cast<size_t>(iLength));
    }
    strLine += '\n';

    // Opened per line: a module that is unloaded and loaded again (restart)
    // must not leave a descriptor behind.
    const int fd = open(strFile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    // Text and newline go out in one append, so writers sharing the file do not split each other's
    // lines between two calls.
    const ssize_t iWritten = write(fd, strLine.data(), strLine.size());
    (void)iWritten;
    close(fd);
}

std::string TestOwnModulePath()
{
    // Looking up an address inside this code names the binary it was linked into.
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&TestOwnModulePath), &info) == 0 || !info.dli_fname)
        return "(unknown)";
    return info.dli_fname;
}

std::string TestUnescape(const std::string& strText)
{
    std::string strResult;
    for (size_t i = 0; i < strText.size(); ++i)
    {
        const char c = strText[i];
        if (c != '\\' || i + 1 == strText.size())
        {
            strResult += c;
            continue;
        }
        const char cNext = strText[++i];
        switch (cNext)
        {
            case 'n': strResult += '\n'; break;
            case 't': strResult += '\t'; break;
            case 'r': strResult += '\r'; break;
            case 'x':
            {
                int    iValue = 0;
                size_t uiDigits = 0;
                // Takes two digits at most: "\x414" becomes 'A' (4 * 16 + 1 = 65) followed by a
                // plain '4'.
                while (uiDigits < 2 && i + 1 < strText.size() && isxdigit(static_cast<unsigned char>(strText[i + 1])))
                {
                    const char cDigit = strText[++i];
                    iValue = iValue * 16 + (isdigit(static_cast<unsigned char>(cDigit)) ? cDigit - '0' : (tolower(cDigit) - 'a' + 10));
                    ++uiDigits;
                }
                if (uiDigits == 0)
                    strResult += "\\x";
                else
                    strResult += static_cast<char>(iValue);
                break;
            }
            default: strResult += cNext; break;
        }
    }
    return strResult;
}

long long TestMonotonicMicroseconds()
{
    return MonotonicMicroseconds();
}
