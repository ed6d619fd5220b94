// CArgMap: a key/value map with a one-line text form in the manner of a query
// string ("name=value&other=1"). Keys may repeat. Keys and values are kept
// escaped, so separator characters inside them survive the trip to text and
// back; text merged in is taken to be in that escaped form already.
//
//     CArgMap args;                       // "=" between key and value, "&" between pairs
//     args.Set("a", "x=y");               // stored as a=x#3Dy
//     args.ToString();                    // "a=x#3Dy"
//     args.Get("a");                      // "x=y"
#pragma once

#include "SString.h"

#include <map>
#include <vector>

namespace SharedUtil
{
    class CArgMap
    {
    public:
        // Every character of both separators is escaped, besides the extra ones.
        CArgMap(const SString& strKeyValueSep = "=", const SString& strPairSep = "&", const SString& strExtraEscapedChars = "");

        // '#' until changed; the set of escaped characters stays as it is.
        void SetEscapeCharacter(char cEscapeCharacter);

        // Each escaped character, and the escape character itself, becomes the
        // escape character and two upper-case hex digits.
        SString Escape(const SString& strText) const;
        SString Unescape(const SString& strText) const;

        // The stored (escaped) forms in key order, equal keys in insertion order.
        SString ToString() const;
        void    SetFromString(const SString& strText, bool bAllowMultiValues = false);
        // Without bAllowMultiValues the last occurrence of a key wins and
        // replaces what the map held. Empty parts and empty keys are skipped;
        // a part without key/value separator has an empty value.
        void    MergeFromString(const SString& strText, bool bAllowMultiValues = false);
        void    Merge(const CArgMap& other, bool bAllowMultiValues = false);

        bool HasMultiValues() const;
        // Each key keeps only its last value.
        void RemoveMultiValues();

        bool HasKey(const SString& strKey) const;
        // Replaces every value of the key. An empty key is ignored.
        void Set(const SString& strKey, const SString& strValue);
        void Set(const SString& strKey, int iValue);
        // Adds a value after the key's others. An empty key is ignored.
        void Insert(const SString& strKey, const SString& strValue);
        void Insert(const SString& strKey, int iValue);

        // The key's first value; szDefault (which must not be NULL) when it has none.
        bool    Get(const SString& strKey, SString& strOutValue, const char* szDefault = "") const;
        SString Get(const SString& strKey) const;
        // The value read as a decimal number the way strtol reads it, limited
        // to the range of int.
        bool    Get(const SString& strKey, int& iOutValue, int iDefault = 0) const;
        // Appends every value of the key; true when there was one.
        bool    GetAll(const SString& strKey, std::vector<SString>& outValues) const;
        // Appends the stored key of every entry, so a key is listed once per value.
        void    GetKeys(std::vector<SString>& outKeys) const;

    private:
        // Both in stored (escaped) form.
        void InsertStored(const SString& strKey, const SString& strValue);

        std::multimap<SString, SString> m_Map;
        SString                         m_strKeyValueSep;
        SString                         m_strPairSep;
        SString                         m_strEscapedChars;
        char                            m_cEscapeCharacter;
    };
}
