// CArgMap::SetFromString and ToString on arbitrary text: the first byte picks
// the separators, the escape character and whether keys may repeat; the rest
// is the text. A map rebuilt from its own text form must equal it, and the
// values must read back alike.
//
// Pair separators here are single characters: with a longer one, a part cut
// from raw text that ends in a piece of the separator joins up with the next
// separator when written out, which is a property of the format.
#include "CArgMap.h"

#include <algorithm>
#include <cstdlib>

namespace
{
    struct SConfig
    {
        const char* szKeyValueSep;
        const char* szPairSep;
        const char* szExtra;
        char        cEscape;
    };

    const SConfig g_Configs[] = {
        {"=", "&", "", '#'},
        {":", ";", ",", '#'},
        {"=>", ",", "\n", '#'},
        {"=", "&", "", '%'},
    };

    SharedUtil::CArgMap MakeMap(const SConfig& config)
    {
        SharedUtil::CArgMap map(config.szKeyValueSep, config.szPairSep, config.szExtra);
        map.SetEscapeCharacter(config.cEscape);
        return map;
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uiSize)
{
    if (uiSize == 0)
        return 0;
    const SConfig& config = g_Configs[pData[0] % 4];
    const bool     bAllowMultiValues = pData[0] & 4;
    const SString  strText(std::string(reinterpret_cast<const char*>(pData) + 1, uiSize - 1));

    SharedUtil::CArgMap map = MakeMap(config);
    map.SetFromString(strText, bAllowMultiValues);
    const SString strForm = map.ToString();

    SharedUtil::CArgMap rebuilt = MakeMap(config);
    rebuilt.SetFromString(strForm, bAllowMultiValues);
    if (rebuilt.ToString() != strForm)
        abort();

    std::vector<SString> keys, rebuiltKeys;
    map.GetKeys(keys);
    rebuilt.GetKeys(rebuiltKeys);
    if (keys != rebuiltKeys)
        abort();
    // Keys come in map order, a repeated key once per value: once each is enough.
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    for (const SString& strStoredKey : keys)
    {
        // GetAll escapes the key it is given: pass the unescaped one.
        const SString        strKey = map.Unescape(strStoredKey);
        std::vector<SString> values, rebuiltValues;
        map.GetAll(strKey, values);
        rebuilt.GetAll(strKey, rebuiltValues);
        if (values != rebuiltValues)
            abort();
    }
    if (!bAllowMultiValues && map.HasMultiValues())
        abort();
    map.RemoveMultiValues();
    if (map.HasMultiValues())
        abort();
    return 0;
}
