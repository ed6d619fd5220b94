/*
 * Fills the dump's system record from cpuid, sysconf and uname, and separately finds the bounds of
 * the environment block in the process's stat line. The two functions share no state. A cpuid leaf
 * or a file that is not available leaves its values at the zero set at the start, so a partly
 * filled record is a normal result.
 */
#include "MinidumpSystemInfo.h"

#include "ProcText.h"

#include <cpuid.h>
#include <cstring>
#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace CrashDump
{
    void ReadSystemInfo(SSystemInfo& info, CFixedText& description)
    {
        memset(&info, 0, sizeof(info));
#if defined(__x86_64__)
        info.usArchitecture = ARCHITECTURE_AMD64;
#else
        info.usArchitecture = ARCHITECTURE_X86;
#endif
        info.uiPlatform = PLATFORM_LINUX;
        unsigned int uiEax = 0, uiEbx = 0, uiEcx = 0, uiEdx = 0;
        if (__get_cpuid(0, &uiEax, &uiEbx, &uiEcx, &uiEdx))
        {
            // The vendor text is spelled in the order EBX, EDX, ECX, so ECX goes last.
            info.uiVendor[0] = uiEbx;
            info.uiVendor[1] = uiEdx;
            info.uiVendor[2] = uiEcx;
        }
        if (__get_cpuid(1, &uiEax, &uiEbx, &uiEcx, &uiEdx))
        {
            // For uiEax 0x906EA the family is 6, the model is 0xE with 9 put above it, so 0x9E,
            // and the stepping is 0xA: usRevision becomes 0x9E0A. The extended family counts only
            // when the base field is full at 0xF.
            unsigned int uiFamily = (uiEax >> 8) & 0xF;
            unsigned int uiModel = (uiEax >> 4) & 0xF;
            if (uiFamily == 0xF)
                uiFamily += (uiEax >> 20) & 0xFF;
            if (uiFamily >= 6)
                uiModel |= ((uiEax >> 16) & 0xF) << 4;
            info.usLevel = static_cast<uint16_t>(uiFamily);
            info.usRevision = static_cast<uint16_t>((uiModel << 8) | (uiEax & 0xF));
            info.uiVersionInformation = uiEax;
            info.uiFeatureInformation = uiEdx;
        }
        if (__get_cpuid(0x80000001, &uiEax, &uiEbx, &uiEcx, &uiEdx))
            info.uiAmdExtendedFeatures = uiEbx;
        const long lCpus = sysconf(_SC_NPROCESSORS_ONLN);
        // sysconf answers -1 on failure, which becomes 1; 300 processors become 255, as the field
        // has one byte.
        info.ucCpuCount = static_cast<uint8_t>(lCpus > 255 ? 255 : (lCpus < 1 ? 1 : lCpus));

        struct utsname names = {};
        if (uname(&names) != 0)
        {
            description.Add("Linux");
            return;
        }
        description.Add(names.sysname).Add(" ").Add(names.release).Add(" ").Add(names.version).Add(" ").Add(names.machine);
        // A release such as 5.15.0-91-generic gives 5, 15 and 0; each parse has to leave pText
        // behind its digits, where the dot is stepped over.
        const char* pText = names.release;
        const char* pEnd = pText + FixedTextLength(pText);
        info.uiMajor = static_cast<uint32_t>(SysIo::ParseDecimal(pText, pEnd));
        if (pText < pEnd && *pText == '.')
            ++pText;
        info.uiMinor = static_cast<uint32_t>(SysIo::ParseDecimal(pText, pEnd));
        if (pText < pEnd && *pText == '.')
            ++pText;
        info.uiBuild = static_cast<uint32_t>(SysIo::ParseDecimal(pText, pEnd));
    }

    void ReadEnvironmentBounds(char* pRead, size_t uiReadSize, uint64_t& ullStart, uint64_t& ullEnd)
    {
        ullStart = 0;
        ullEnd = 0;
        const int iStat = open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
        if (iStat < 0)
            return;
        const ssize_t iRead = read(iStat, pRead, uiReadSize - 1);
        close(iStat);
        if (iRead <= 0)
            return;
        const char* pEnd = pRead + iRead;
        const char* pText = pEnd;
        // The command name in field 2 may hold blanks and parentheses: the
        // fields are counted from its last ')'.
        while (pText > pRead && pText[-1] != ')')
            --pText;
        SysIo::SkipSpaces(pText, pEnd);
        // pText is at field 3 now.
        for (int iField = 3; iField < 50 && pText < pEnd; ++iField)
            SysIo::SkipField(pText, pEnd);
        // The loop passed fields 3 to 49, so pText is at field 50, the start of the environment,
        // and its end follows.
        ullStart = SysIo::ParseDecimal(pText, pEnd);
        SysIo::SkipSpaces(pText, pEnd);
        ullEnd = SysIo::ParseDecimal(pText, pEnd);
    }
}
