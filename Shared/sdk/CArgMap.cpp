/*
 * Keeps key/value pairs in a sorted multimap and turns them into one line of separated text and
 * back. Set and Insert escape keys and values on the way in and the Get methods unescape values on
 * the way out, while text given to MergeFromString is stored as it stands, so the map and its text
 * share one encoding. Additions end in InsertStored, which drops empty keys. SetFromString, Merge
 * and RemoveMultiValues all work by parsing text, so separators must mean the same to writer and
 * reader.
 */
#include "CArgMap.h"

#include "SharedUtil.Assert.h"
#include "SharedUtil.Misc.h"

#include <climits>
#include <iterator>
#include <cstdlib>

namespace SharedUtil
{
    CArgMap::CArgMap(const SString& strKeyValueSep, const SString& strPairSep, const SString& strExtraEscapedChars)
        : m_strKeyValueSep(strKeyValueSep),
          m_strPairSep(strPairSep),
          m_strEscapedChars(strExtraEscapedChars + strKeyValueSep + strPairSep),
          m_cEscapeCharacter('#')
    {
    }

    // Entries already stored are not encoded again, so the character should be chosen while the
    // map is empty; otherwise old entries would be looked up and unescaped with the wrong one.
    void CArgMap::SetEscapeCharacter(char cEscapeCharacter) { m_cEscapeCharacter = cEscapeCharacter; }

    SString CArgMap::Escape(const SString& strText) const { return EscapeChars(strText, m_strEscapedChars, m_cEscapeCharacter, 0, 255); }

    SString CArgMap::Unescape(const SString& strText) const { return UnescapeChars(strText, m_cEscapeCharacter); }

    SString CArgMap::ToString() const
    {
        SString strResult;
        for (const auto& entry : m_Map)
        {
            // An empty result means that no entry has been written yet: stored keys are never
            // empty, so the text has content after the first one.
            if (!strResult.empty())
                strResult += m_strPairSep;
            strResult += entry.first;
            strResult += m_strKeyValueSep;
            strResult += entry.second;
        }
        return strResult;
    }

    void CArgMap::SetFromString(const SString& strText, bool bAllowMultiValues)
    {
        m_Map.clear();
        MergeFromString(strText, bAllowMultiValues);
    }

    void CArgMap::MergeFromString(const SString& strText, bool bAllowMultiValues)
    {
        std::vector<SString> parts;
        strText.SplitAll(m_strPairSep, parts);
        for (const SString& strPart : parts)
        {
            SString strKey, strValue;
            strPart.Split(m_strKeyValueSep, &strKey, &strValue, 1);
            // Erasing before each insertion, not once up front, also removes repeats within the
            // text: "a=1&a=2" inserts 1, erases it and leaves 2.
            if (!bAllowMultiValues)
                m_Map.erase(strKey);
            InsertStored(strKey, strValue);
        }
    }

    // The other map's text is split at this map's separators and its escapes are kept, so both
    // maps need the same separators and escape character.
    void CArgMap::Merge(const CArgMap& other, bool bAllowMultiValues) { MergeFromString(other.ToString(), bAllowMultiValues); }

    bool CArgMap::HasMultiValues() const
    {
        // Equal keys sit next to each other.
        for (auto it = m_Map.begin(); it != m_Map.end(); ++it)
        {
            auto itNext = std::next(it);
            if (itNext != m_Map.end() && itNext->first == it->first)
                return true;
        }
        return false;
    }

    void CArgMap::RemoveMultiValues()
    {
        if (!HasMultiValues())
            return;
        // The text lists equal keys in insertion order, so parsing it without multiple values
        // leaves the last of each: "a=1&a=2&b=3" becomes "a=2&b=3".
        const SString strText = ToString();
        m_Map.clear();
        MergeFromString(strText, false);
    }

    bool CArgMap::HasKey(const SString& strKey) const { return m_Map.find(Escape(strKey)) != m_Map.end(); }

    void CArgMap::Set(const SString& strKey, const SString& strValue)
    {
        m_Map.erase(Escape(strKey));
        Insert(strKey, strValue);
    }

    void CArgMap::Set(const SString& strKey, int iValue) { Set(strKey, SString("%d", iValue)); }

    void CArgMap::Insert(const SString& strKey, const SString& strValue) { InsertStored(Escape(strKey), Escape(strValue)); }

    void CArgMap::Insert(const SString& strKey, int iValue) { Insert(strKey, SString("%d", iValue)); }

    bool CArgMap::Get(const SString& strKey, SString& strOutValue, const char* szDefault) const
    {
        KVX_ASSERT_AT(szDefault, "../Shared/sdk/SharedUtil.Misc", 1738, "bool SharedUtil::CArgMap::Get(const SString&, SString&, const char*) const");
        // lower_bound finds the earliest inserted of equal keys.
        const SString strStoredKey = Escape(strKey);
        auto          it = m_Map.lower_bound(strStoredKey);
        // For a missing key lower_bound stops at the next larger one, for example at "c" when "b"
        // is asked for, hence the test for equality.
        if (it != m_Map.end() && it->first == strStoredKey)
        {
            strOutValue = Unescape(it->second);
            return true;
        }
        strOutValue = szDefault;
        return false;
    }

    SString CArgMap::Get(const SString& strKey) const
    {
        SString strValue;
        Get(strKey, strValue, "");
        return strValue;
    }

    bool CArgMap::Get(const SString& strKey, int& iOutValue, int iDefault) const
    {
        SString strValue;
        // The default stands in only for a missing key; a value that holds no number, such as
        // "abc" or an empty one, reads as 0 and returns true.
        if (!Get(strKey, strValue, ""))
        {
            iOutValue = iDefault;
            return false;
        }
        // Limited as strtol limits it where long is 32 bits wide.
        const long lValue = strtol(strValue.c_str(), nullptr, 10);
        // Where long has 64 bits, "5000000000" becomes 2147483647 here instead of losing its upper
        // bits in the cast.
        iOutValue = lValue > INT_MAX ? INT_MAX : lValue < INT_MIN ? INT_MIN : static_cast<int>(lValue);
        return true;
    }

    bool CArgMap::GetAll(const SString& strKey, std::vector<SString>& outValues) const
    {
        const auto range = m_Map.equal_range(Escape(strKey));
        for (auto it = range.first; it != range.second; ++it)
            outValues.push_back(Unescape(it->second));
        return range.first != range.second;
    }

    void CArgMap::GetKeys(std::vector<SString>& outKeys) const
    {
        for (const auto& entry : m_Map)
            outKeys.push_back(entry.first);
    }

    void CArgMap::InsertStored(const SString& strKey, const SString& strValue)
    {
        // A multimap places a new entry after those with an equal key.
        if (!strKey.empty())
            m_Map.emplace(strKey, strValue);
    }
}
