/*
 * Parses JSON by recursive descent straight into the caller's SJsonValue tree. ReadJson empties
 * the tree and runs one CJsonParser over the text; ReadValue picks a reader by the first byte, and
 * objects and arrays call it again for their children. All readers share the cursor m_uiAt: each
 * starts on the first byte of its item and leaves the cursor just behind the last one. A false
 * result is passed straight up through every level, and only the first error message is kept.
 */
#include "JsonReader.h"

#include <climits>
#include <cstring>

namespace
{
    class CJsonParser
    {
    public:
        // Keeps a pointer into strText, not a copy, so the text must outlive the parser and stay
        // unchanged.
        explicit CJsonParser(const SString& strText) : m_pText(strText.data()), m_uiSize(strText.size()) {}

        bool ReadDocument(SJsonValue& root)
        {
            SkipBlanks();
            if (!ReadValue(root, 0))
                return false;
            SkipBlanks();
            // Anything but blanks behind the value is refused: "1 2" fails at byte 2.
            return m_uiAt == m_uiSize || Fail("text after the value");
        }

        const SString& GetError() const { return m_strError; }

    private:
        // Returns false in every case, so a reader can fail with a single return. The offset is
        // the cursor at that moment, so call it before moving on.
        bool Fail(const char* szWhy)
        {
            if (m_strError.empty())
                m_strError = SString("at byte %zu: %s", m_uiAt, szWhy);
            return false;
        }

        bool AtEnd() const { return m_uiAt >= m_uiSize; }
        // The end reads as '\0', which matches no token, so callers can compare without a bounds
        // check. A real zero byte looks the same; ReadString therefore asks AtEnd instead.
        char Peek() const { return AtEnd() ? '\0' : m_pText[m_uiAt]; }

        void SkipBlanks()
        {
            // strchr also finds the terminator of its list, so without the last test a zero byte
            // would pass as a blank.
            while (!AtEnd() && strchr(" \t\r\n", m_pText[m_uiAt]) && m_pText[m_uiAt] != '\0')
                ++m_uiAt;
        }

        bool ReadWord(const char* szWord)
        {
            const size_t uiLength = strlen(szWord);
            // The cursor never passes m_uiSize, so the subtraction cannot wrap.
            if (m_uiSize - m_uiAt < uiLength || memcmp(m_pText + m_uiAt, szWord, uiLength) != 0)
                return Fail("not a JSON value");
            m_uiAt += uiLength;
            return true;
        }

        bool ReadValue(SJsonValue& value, int iDepth)
        {
            // The root has depth 0, so 64 nested arrays pass if the innermost is empty, while a
            // value inside that one is refused.
            if (iDepth >= JSON_MAX_DEPTH)
                return Fail("nested too deeply");
            switch (Peek())
            {
                case '{':
                    return ReadObject(value, iDepth);
                case '[':
                    return ReadArray(value, iDepth);
                case '"':
                    value.eType = EJsonType::String;
                    return ReadString(value.strText);
                case 't':
                    value.eType = EJsonType::Boolean;
                    value.bValue = true;
                    return ReadWord("true");
                case 'f':
                    // bValue is left at its default; this relies on ReadValue being given a fresh
                    // SJsonValue.
                    value.eType = EJsonType::Boolean;
                    return ReadWord("false");
                case 'n':
                    value.eType = EJsonType::Null;
                    return ReadWord("null");
                default:
                    // Also takes the end of the text and every unknown byte; ReadNumber refuses
                    // them for lack of a digit.
                    return ReadNumber(value);
            }
        }

        bool ReadObject(SJsonValue& value, int iDepth)
        {
            value.eType = EJsonType::Object;
            ++m_uiAt;
            SkipBlanks();
            // The empty object is settled before the loop, so that a name is required after every
            // comma and {"a":1,} is refused.
            if (Peek() == '}')
            {
                ++m_uiAt;
                return true;
            }
            for (;;)
            {
                SkipBlanks();
                if (Peek() != '"')
                    return Fail("a member name must be a string");
                SString strName;
                if (!ReadString(strName))
                    return false;
                SkipBlanks();
                if (Peek() != ':')
                    return Fail("':' expected after a member name");
                ++m_uiAt;
                SkipBlanks();
                // The member is added first and filled in place. The reference from back() stays
                // valid, because the nested call only appends to the child's own vectors. Repeated
                // names are all kept, in the order of the text.
                value.members.emplace_back(strName, SJsonValue());
                if (!ReadValue(value.members.back().second, iDepth + 1))
                    return false;
                SkipBlanks();
                if (Peek() == '}')
                {
                    ++m_uiAt;
                    return true;
                }
                if (Peek() != ',')
                    return Fail("',' or '}' expected in an object");
                ++m_uiAt;
            }
        }

        bool ReadArray(SJsonValue& value, int iDepth)
        {
            value.eType = EJsonType::Array;
            ++m_uiAt;
            SkipBlanks();
            // As with objects, only an empty array may close here; in [1,] the bracket after the
            // comma reaches ReadValue and fails.
            if (Peek() == ']')
            {
                ++m_uiAt;
                return true;
            }
            for (;;)
            {
                SkipBlanks();
                value.elements.emplace_back();
                if (!ReadValue(value.elements.back(), iDepth + 1))
                    return false;
                SkipBlanks();
                if (Peek() == ']')
                {
                    ++m_uiAt;
                    return true;
                }
                if (Peek() != ',')
                    return Fail("',' or ']' expected in an array");
                ++m_uiAt;
            }
        }

        // Starts behind the 'u' and takes exactly four digits: 00E9 gives 14 * 16 + 9 = 233. On
        // failure the cursor stays on the bad byte, which the message then names.
        bool ReadHex4(unsigned int& uiValue)
        {
            uiValue = 0;
            for (int i = 0; i < 4; ++i, ++m_uiAt)
            {
                const char c = Peek();
                unsigned int uiDigit;
                if (c >= '0' && c <= '9')
                    uiDigit = c - '0';
                else if (c >= 'a' && c <= 'f')
                    uiDigit = c - 'a' + 10;
                else if (c >= 'A' && c <= 'F')
                    uiDigit = c - 'A' + 10;
                else
                    return Fail("four hexadecimal digits expected after \\u");
                uiValue = uiValue * 16 + uiDigit;
            }
            return true;
        }

        // Splits the code into groups of six bits behind a lead byte that tells the length: 0xE9
        // becomes C3 A9, and 0x20AC becomes E2 82 AC. Surrogates must be combined or refused
        // beforehand, as ReadEscape does.
        static void AppendUtf8(SString& strOut, unsigned int uiCode)
        {
            if (uiCode < 0x80)
                strOut += static_cast<char>(uiCode);
            else if (uiCode < 0x800)
            {
                strOut += static_cast<char>(0xC0 | (uiCode >> 6));
                strOut += static_cast<char>(0x80 | (uiCode & 0x3F));
            }
            else if (uiCode < 0x10000)
            {
                strOut += static_cast<char>(0xE0 | (uiCode >> 12));
                strOut += static_cast<char>(0x80 | ((uiCode >> 6) & 0x3F));
                strOut += static_cast<char>(0x80 | (uiCode & 0x3F));
            }
            else
            {
                strOut += static_cast<char>(0xF0 | (uiCode >> 18));
                strOut += static_cast<char>(0x80 | ((uiCode >> 12) & 0x3F));
                strOut += static_cast<char>(0x80 | ((uiCode >> 6) & 0x3F));
                strOut += static_cast<char>(0x80 | (uiCode & 0x3F));
            }
        }

        bool ReadEscape(SString& strOut)
        {
            // The two tables run in parallel: the position found in ESCAPED picks the byte from
            // MEANT, so an entry must be added to both at the same place.
            static const char ESCAPED[] = "\"\\/bfnrt";
            static const char MEANT[] = "\"\\/\b\f\n\r\t";
            const char  c = Peek();
            // A zero byte must not reach strchr, which would find the terminator and count it as
            // an escape.
            const char* pAt = c ? strchr(ESCAPED, c) : nullptr;
            if (pAt)
            {
                strOut += MEANT[pAt - ESCAPED];
                ++m_uiAt;
                return true;
            }
            if (c != 'u')
                return Fail("unknown escape");
            ++m_uiAt;
            unsigned int uiCode;
            if (!ReadHex4(uiCode))
                return false;
            // A low half is valid only behind a high one, where it is read below; one met first
            // stands alone.
            if (uiCode >= 0xDC00 && uiCode <= 0xDFFF)
                return Fail("a low surrogate without its high one");
            if (uiCode >= 0xD800 && uiCode <= 0xDBFF)
            {
                unsigned int uiLow;
                // The length test comes first because the two bytes are read directly, without
                // Peek.
                if (m_uiSize - m_uiAt < 2 || m_pText[m_uiAt] != '\\' || m_pText[m_uiAt + 1] != 'u')
                    return Fail("a high surrogate without its low one");
                m_uiAt += 2;
                if (!ReadHex4(uiLow))
                    return false;
                if (uiLow < 0xDC00 || uiLow > 0xDFFF)
                    return Fail("a high surrogate without its low one");
                // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
                uiCode = 0x10000 + ((uiCode - 0xD800) << 10) + (uiLow - 0xDC00);
            }
            AppendUtf8(strOut, uiCode);
            return true;
        }

        bool ReadString(SString& strOut)
        {
            // Steps over the opening quote, which the caller has already seen.
            ++m_uiAt;
            strOut.clear();
            for (;;)
            {
                if (AtEnd())
                    return Fail("the string does not end");
                // Unsigned, so that bytes from 0x80 up do not count as negative and fail the
                // control character test.
                const unsigned char c = static_cast<unsigned char>(m_pText[m_uiAt]);
                if (c == '"')
                {
                    ++m_uiAt;
                    return true;
                }
                if (c < 0x20)
                    return Fail("a control character in a string");
                if (c == '\\')
                {
                    ++m_uiAt;
                    if (!ReadEscape(strOut))
                        return false;
                    continue;
                }
                strOut += static_cast<char>(c);
                ++m_uiAt;
            }
        }

        bool IsDigit() const { return Peek() >= '0' && Peek() <= '9'; }

        bool ReadNumber(SJsonValue& value)
        {
            value.eType = EJsonType::Number;
            const size_t uiStart = m_uiAt;
            const bool   bNegative = Peek() == '-';
            if (bNegative)
                ++m_uiAt;
            if (!IsDigit())
                return Fail("not a JSON value");
            // Whole numbers are summed as they are read; one that overflows
            // stays a number, but not an integer.
            bool          bFits = true;
            unsigned long long ullMagnitude = 0;
            // A negative number may be one larger in magnitude, which lets the lowest long long
            // through.
            const unsigned long long ullLimit = bNegative ? static_cast<unsigned long long>(LLONG_MAX) + 1 : LLONG_MAX;
            // A leading zero stands alone: of "01" only the 0 is taken, and the caller then
            // refuses the 1.
            if (Peek() == '0')
                ++m_uiAt;
            else
                while (IsDigit())
                {
                    const unsigned int uiDigit = Peek() - '0';
                    // Tests before multiplying, so the sum cannot overflow. With the limit
                    // 9223372036854775807 and 922337203685477580 read so far, a 7 still fits and
                    // an 8 does not. Once false it stays false, but the remaining digits are still
                    // consumed.
                    bFits = bFits && ullMagnitude <= (ullLimit - uiDigit) / 10;
                    if (bFits)
                        ullMagnitude = ullMagnitude * 10 + uiDigit;
                    ++m_uiAt;
                }
            bool bWhole = true;
            if (Peek() == '.')
            {
                bWhole = false;
                ++m_uiAt;
                if (!IsDigit())
                    return Fail("digits expected after '.'");
                while (IsDigit())
                    ++m_uiAt;
            }
            if (Peek() == 'e' || Peek() == 'E')
            {
                bWhole = false;
                ++m_uiAt;
                if (Peek() == '+' || Peek() == '-')
                    ++m_uiAt;
                if (!IsDigit())
                    return Fail("digits expected in the exponent");
                while (IsDigit())
                    ++m_uiAt;
            }
            // The text is kept for every number, so one with a fraction or too large for llInteger
            // can still be read by the caller.
            value.strText = SString(std::string(m_pText + uiStart, m_uiAt - uiStart));
            value.bInteger = bWhole && bFits;
            // The negation is done unsigned, because the magnitude of the lowest value does not
            // fit a positive long long.
            if (value.bInteger)
                value.llInteger = bNegative ? static_cast<long long>(0 - ullMagnitude) : static_cast<long long>(ullMagnitude);
            return true;
        }

        const char*  m_pText;
        const size_t m_uiSize;
        size_t       m_uiAt = 0;
        SString      m_strError;
    };
}

// Searches in text order, so the first of repeated names wins. The pointer leads into this value's
// own members and holds only while they are unchanged.
const SJsonValue* SJsonValue::Find(const char* szName) const
{
    if (eType != EJsonType::Object)
        return nullptr;
    for (const auto& member : members)
        if (member.first == szName)
            return &member.second;
    return nullptr;
}

bool ReadJson(const SString& strText, SJsonValue& root, SString& strError)
{
    // The readers append to what they are given, so leftovers of an earlier parse would mix with
    // the new tree. For the same reason strText must not be a string inside root.
    root = SJsonValue();
    CJsonParser parser(strText);
    if (parser.ReadDocument(root))
        return true;
    strError = parser.GetError();
    // Drops the part read before the error, so a failed call leaves a plain Null value. On success
    // strError is not touched.
    root = SJsonValue();
    return false;
}
