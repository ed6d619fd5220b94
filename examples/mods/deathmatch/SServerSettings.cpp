#include "SServerSettings.h"

#include "CXMLInterface.h"
#include "SharedUtil.File.h"
#include "SharedUtil.Utf8.h"

#include <algorithm>
#include <cstring>
#include <malloc.h>

namespace
{
    const char ROOT_ELEMENT[] = "config";
    const char* const SETTING_NAMES[] = { "servername", "serverip", "serverport", "maxplayers", "mapname", "password", "rconport", "rconpassword" };

    // The command line as the core and this mod take it: options with a
    // value and switches. The core's are handled by the core (and "-v",
    // "--version" never reach a mod); "--httpport" and "--novoice" are
    // options of the server that this example has no use for.
    const char* const OPTIONS_WITH_VALUE[] = { "-D", "--metrics", "--config", "--ip", "--port", "--maxplayers", "--rconport", "--rconpasswordfile", "--portpolicy", "--httpport" };
    const char* const SWITCHES[] = { "-s", "-d", "-t", "-f", "-n", "-u", "-x", "-v", "--version", "--novoice" };

    template <size_t N>
    bool IsOneOf(const char* szName, const char* const (&names)[N])
    {
        return std::any_of(std::begin(names), std::end(names), [szName](const char* szKnown) { return strcmp(szName, szKnown) == 0; });
    }

    template <size_t N>
    std::vector<SString> Names(const char* const (&names)[N])
    {
        return std::vector<SString>(std::begin(names), std::end(names));
    }

    // Edits from one text to the other: a changed, added or dropped
    // character, or two neighbours swapped (optimal string alignment).
    size_t EditDistance(const SString& strFrom, const SString& strTo)
    {
        const size_t uiRows = strFrom.size() + 1;
        const size_t uiColumns = strTo.size() + 1;
        std::vector<size_t> distance(uiRows * uiColumns);
        auto at = [&](size_t i, size_t j) -> size_t& { return distance[i * uiColumns + j]; };
        for (size_t i = 0; i < uiRows; ++i)
            at(i, 0) = i;
        for (size_t j = 0; j < uiColumns; ++j)
            at(0, j) = j;
        for (size_t i = 1; i < uiRows; ++i)
            for (size_t j = 1; j < uiColumns; ++j)
            {
                const size_t uiChange = strFrom[i - 1] == strTo[j - 1] ? 0 : 1;
                at(i, j) = std::min({ at(i - 1, j) + 1, at(i, j - 1) + 1, at(i - 1, j - 1) + uiChange });
                if (i > 1 && j > 1 && strFrom[i - 1] == strTo[j - 2] && strFrom[i - 2] == strTo[j - 1])
                    at(i, j) = std::min(at(i, j), at(i - 2, j - 2) + 1);
            }
        return at(uiRows - 1, uiColumns - 1);
    }

    // Warnings for the command-line options that nobody takes.
    void CheckCommandLine(int iArgumentCount, char* szArguments[], std::vector<SString>& warnings)
    {
        std::vector<SString> known = Names(OPTIONS_WITH_VALUE);
        const std::vector<SString> switches = Names(SWITCHES);
        known.insert(known.end(), switches.begin(), switches.end());
        for (int i = 1; i < iArgumentCount; ++i)
        {
            const char* szArgument = szArguments[i];
            if (IsOneOf(szArgument, OPTIONS_WITH_VALUE))
                ++i;
            else if (szArgument[0] == '-' && !IsOneOf(szArgument, SWITCHES))
            {
                // A word after it is taken for its value: it gets no warning of its own.
                SString       strWarning("unknown option %s", QuoteSettingValue(szArgument).c_str());
                const SString strMeant = ClosestName(szArgument, known);
                if (!strMeant.empty())
                    strWarning += SString(" (did you mean %s?)", strMeant.c_str());
                warnings.push_back(strWarning);
            }
        }
    }

    struct SOverrides
    {
        const char* szConfig = nullptr;
        const char* szAddress = nullptr;
        const char* szPort = nullptr;
        const char* szMaxPlayers = nullptr;
        const char* szRconPort = nullptr;
        const char* szRconPasswordFile = nullptr;
        const char* szPortPolicy = nullptr;
    };

    // Options of the mod that take a value; the core's own options and the
    // ones this example does not use ("--httpport", "--novoice") pass by.
    bool ReadCommandLine(int iArgumentCount, char* szArguments[], SOverrides& overrides, SString& strError)
    {
        struct SOption
        {
            const char*  szName;
            const char** pszValue;
        };
        const SOption options[] = {
            { "--config", &overrides.szConfig },
            { "--ip", &overrides.szAddress },
            { "--port", &overrides.szPort },
            { "--maxplayers", &overrides.szMaxPlayers },
            { "--rconport", &overrides.szRconPort },
            { "--rconpasswordfile", &overrides.szRconPasswordFile },
            { "--portpolicy", &overrides.szPortPolicy },
        };
        for (int i = 1; i < iArgumentCount; ++i)
            for (const SOption& option : options)
            {
                if (strcmp(szArguments[i], option.szName) != 0)
                    continue;
                if (i + 1 >= iArgumentCount)
                {
                    strError = SString("%s needs a value", option.szName);
                    return false;
                }
                *option.pszValue = szArguments[++i];
            }
        return true;
    }

    SString Trimmed(const char* szText)
    {
        const char* szStart = szText;
        while (*szStart == ' ' || *szStart == '\t' || *szStart == '\r' || *szStart == '\n')
            ++szStart;
        size_t uiLength = strlen(szStart);
        while (uiLength > 0 && strchr(" \t\r\n", szStart[uiLength - 1]))
            --uiLength;
        return SString(std::string(szStart, uiLength));
    }

    // The remote console's password from a file of its own (a mounted
    // secret), so that the settings file can be shared: its first line,
    // without the line break.
    bool ReadPasswordFile(const char* szFile, SString& strPassword, SString& strError)
    {
        // Far more than a password may have, so that a longer one is seen.
        constexpr int MAX_READ = 4096;
        SString       strText;
        if (!SharedUtil::FileLoad(szFile, strText, MAX_READ))
        {
            strError = SString("--rconpasswordfile: cannot read %s", QuoteSettingValue(szFile).c_str());
            return false;
        }
        const size_t uiEnd = strText.find_first_of("\r\n");
        strPassword = uiEnd == std::string::npos ? strText : strText.substr(0, uiEnd);
        if (strPassword.empty())
        {
            strError = SString("--rconpasswordfile: %s is empty", QuoteSettingValue(szFile).c_str());
            return false;
        }
        return CheckSettingText(strPassword, "--rconpasswordfile: the password", false, strError);
    }

    // Strict UTF-8 as query answers and journals expect it: no overlong
    // forms, nothing above U+10FFFF, no surrogates.
    bool IsUtf8(const SString& strText)
    {
        const char* p = strText.data();
        int         iLeft = static_cast<int>(strText.size());
        while (iLeft > 0)
        {
            int       iCodePoint = 0;
            const int iUsed = SharedUtil::DecodeUtf8Char(&iCodePoint, p, iLeft);
            if (iUsed <= 0 || iCodePoint > 0x10FFFF || (iCodePoint >= 0xD800 && iCodePoint <= 0xDFFF))
                return false;
            p += iUsed;
            iLeft -= iUsed;
        }
        return true;
    }
}

SString ClosestName(const SString& strName, const std::vector<SString>& candidates)
{
    // Dashes in front say nothing of a misspelling; one or two edits may
    // be, if the name is long enough that they leave most of it.
    const size_t uiLetters = strName.size() - std::min(strName.find_first_not_of('-'), strName.size());
    const size_t uiMostEdits = std::min<size_t>(2, uiLetters / 3);
    SString      strClosest;
    size_t       uiBest = uiMostEdits + 1;
    bool         bOnly = false;
    for (const SString& strCandidate : candidates)
    {
        const size_t uiDistance = EditDistance(strName, strCandidate);
        if (uiDistance < uiBest)
        {
            uiBest = uiDistance;
            strClosest = strCandidate;
            bOnly = true;
        }
        else if (uiDistance == uiBest)
            bOnly = false;
    }
    return bOnly && uiBest > 0 ? strClosest : SString();
}

SString QuoteSettingValue(const SString& strValue)
{
    constexpr size_t MAX_QUOTED_CHARACTERS = 40;
    SString          strShown;
    size_t           uiCharacters = 0;
    size_t           i = 0;
    for (; i < strValue.size(); ++i)
    {
        const unsigned char c = static_cast<unsigned char>(strValue[i]);
        // A UTF-8 sequence counts as one character and is not cut.
        if ((c & 0xC0) != 0x80 && uiCharacters++ == MAX_QUOTED_CHARACTERS)
            break;
        // The message stays one line whatever the value holds.
        strShown += (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
    }
    if (i == strValue.size())
        return SString("'%s'", strShown.c_str());
    return SString("'%s...' (%zu bytes)", strShown.c_str(), strValue.size());
}

bool ParseSettingNumber(const SString& strText, const char* szWhat, int iMin, int iMax, int& iValue, SString& strError)
{
    const SString strNumber = Trimmed(strText.c_str());
    long long     llValue = 0;
    bool          bDigits = !strNumber.empty() && strNumber.size() <= 18;
    for (char c : strNumber)
    {
        bDigits = bDigits && c >= '0' && c <= '9';
        if (bDigits)
            llValue = llValue * 10 + (c - '0');
    }
    if (!bDigits)
    {
        strError = SString("%s %s is not a number", szWhat, QuoteSettingValue(strNumber).c_str());
        return false;
    }
    if (llValue < iMin || llValue > iMax)
    {
        strError = SString("%s %s is out of range (%d-%d)", szWhat, strNumber.c_str(), iMin, iMax);
        return false;
    }
    iValue = static_cast<int>(llValue);
    return true;
}

bool CheckSettingText(const SString& strText, const char* szWhat, bool bEmptyAllowed, SString& strError)
{
    if (strText.empty() && !bEmptyAllowed)
    {
        strError = SString("%s is empty", szWhat);
        return false;
    }
    if (strText.size() > static_cast<size_t>(KVX_MAX_SETTING_TEXT))
    {
        strError = SString("%s is longer than %d bytes", szWhat, KVX_MAX_SETTING_TEXT);
        return false;
    }
    for (unsigned char c : strText)
        if (c < 0x20 || c == 0x7F)
        {
            strError = SString("%s contains a control character", szWhat);
            return false;
        }
    if (!IsUtf8(strText))
    {
        strError = SString("%s contains bytes that are not UTF-8 (the file and query answers are UTF-8)", szWhat);
        return false;
    }
    return true;
}

bool SServerSettings::Load(CXMLInterface* pXML, int iArgumentCount, char* szArguments[], SString& strError)
{
    warnings.clear();
    SOverrides overrides;
    if (!ReadCommandLine(iArgumentCount, szArguments, overrides, strError))
        return false;
    CheckCommandLine(iArgumentCount, szArguments, warnings);
    if (overrides.szConfig)
        strConfigFile = overrides.szConfig;
    if (!pXML)
    {
        strError = "the XML module gave no interface";
        return false;
    }

    char      szXMLError[512] = {};
    CXMLFile* pFile = pXML->LoadFile(strConfigFile.c_str(), szXMLError, sizeof(szXMLError));
    if (!pFile)
    {
        strError = SString("cannot read the configuration: %s", szXMLError);
        return false;
    }
    bool      bOk = true;
    CXMLNode* pRoot = pFile->GetRootNode();
    if (!pRoot || strcmp(pRoot->GetName(), ROOT_ELEMENT) != 0)
    {
        strError = SString("%s: the document element must be <%s>", strConfigFile.c_str(), ROOT_ELEMENT);
        bOk = false;
    }

    // Each element is optional; a missing one keeps its default. One given
    // twice is refused: which of the two was meant cannot be told.
    auto find = [&](const char* szName) -> CXMLNode* {
        CXMLNode* pNode = bOk ? pRoot->FindChild(szName, 0) : nullptr;
        if (!pNode)
            return nullptr;
        if (CXMLNode* pSecond = pRoot->FindChild(szName, 1))
        {
            strError = SString("%s:%d: <%s> is given a second time (first on line %d)", strConfigFile.c_str(), pSecond->GetLine(), szName,
                               pNode->GetLine());
            bOk = false;
            return nullptr;
        }
        return pNode;
    };
    auto text = [&](const char* szName, SString& strValue, bool bEmptyAllowed) {
        CXMLNode* pNode = find(szName);
        if (!pNode)
            return;
        const SString strWhat("%s:%d: <%s>", strConfigFile.c_str(), pNode->GetLine(), szName);
        strValue = Trimmed(pNode->GetText());
        bOk = CheckSettingText(strValue, strWhat.c_str(), bEmptyAllowed, strError);
    };
    auto number = [&](const char* szName, int iMin, int iMax, int& iValue) {
        CXMLNode* pNode = find(szName);
        if (!pNode)
            return;
        const SString strWhat("%s:%d: <%s>", strConfigFile.c_str(), pNode->GetLine(), szName);
        bOk = ParseSettingNumber(pNode->GetText(), strWhat.c_str(), iMin, iMax, iValue, strError);
    };
    // Elements the mod does not read, most likely misspelt ones.
    for (int i = 0; bOk && i < pRoot->GetChildCount(); ++i)
    {
        CXMLNode* pNode = pRoot->GetChild(i);
        if (!pNode || IsOneOf(pNode->GetName(), SETTING_NAMES))
            continue;
        SString       strWarning("%s:%d: unknown setting <%s>", strConfigFile.c_str(), pNode->GetLine(), pNode->GetName());
        const SString strMeant = ClosestName(pNode->GetName(), Names(SETTING_NAMES));
        if (!strMeant.empty())
            strWarning += SString(" (did you mean <%s>?)", strMeant.c_str());
        warnings.push_back(strWarning);
    }
    int iPort = usPort;
    text("servername", strServerName, false);
    text("serverip", strAddress, true);
    number("serverport", 1, 65535, iPort);
    number("maxplayers", 1, 255, iMaxPlayers);
    text("mapname", strMapName, false);
    text("password", strPassword, true);
    int iRconPort = usRconPort;
    number("rconport", 1, 65535, iRconPort);
    text("rconpassword", strRconPassword, true);
    pXML->CloseFile(pFile);
    // The parsed document was many small blocks; hand the freed memory back
    // to the system rather than keep it for the whole run.
    malloc_trim(0);
    if (!bOk)
        return false;

    if (overrides.szAddress)
    {
        strAddress = overrides.szAddress;
        if (!CheckSettingText(strAddress, "--ip", true, strError))
            return false;
    }
    if (overrides.szPort && !ParseSettingNumber(overrides.szPort, "--port", 1, 65535, iPort, strError))
        return false;
    if (overrides.szMaxPlayers && !ParseSettingNumber(overrides.szMaxPlayers, "--maxplayers", 1, 255, iMaxPlayers, strError))
        return false;
    if (overrides.szRconPort && !ParseSettingNumber(overrides.szRconPort, "--rconport", 1, 65535, iRconPort, strError))
        return false;
    if (overrides.szRconPasswordFile && !ReadPasswordFile(overrides.szRconPasswordFile, strRconPassword, strError))
        return false;
    if (overrides.szPortPolicy)
    {
        const SString strPolicy = SString(overrides.szPortPolicy).ToLower();
        if (strPolicy != "dynamic" && strPolicy != "passthrough")
        {
            strError = SString("--portpolicy %s is neither Dynamic nor Passthrough", QuoteSettingValue(overrides.szPortPolicy).c_str());
            return false;
        }
        bFleetPassthrough = strPolicy == "passthrough";
    }
    usPort = static_cast<uint16_t>(iPort);
    usRconPort = static_cast<uint16_t>(iRconPort != 0 ? iRconPort : iPort);
    return true;
}
