// The JSON reader takes every document of the grammar, with the values as
// written, and refuses the rest with the byte where it went wrong.
#include "JsonReader.h"

#include <climits>
#include <gtest/gtest.h>

// Feeds literal texts to ReadJson and compares the filled SJsonValue tree, or the error text, with
// what is expected. One test walks a mixed document, one runs single values at the edges of
// escapes and 64-bit integers, one runs malformed texts, and the last goes to JSON_MAX_DEPTH and
// beyond. Both table tests build a new root and error string for each row, so no row sees what an
// earlier one left.
TEST(JsonReader, TakesDocumentsWithTheirValues)
{
    SJsonValue root;
    SString    strError;
    ASSERT_TRUE(ReadJson(" {\"a\": [1, -0, 12.5e-1, true, false, null, \"x\\\"\\\\\\/\\b\\f\\n\\r\\t\"],\n\t\"b\" : {}, \"c\": [] , \"a\": 2 }\r\n",
                         root, strError))
        << strError;
    ASSERT_EQ(root.eType, EJsonType::Object);
    // Both members named a are kept: a, b, c and a again make 4, not 3.
    ASSERT_EQ(root.members.size(), 4u);
    // The first of two members of one name.
    const SJsonValue* pA = root.Find("a");
    ASSERT_NE(pA, nullptr);
    ASSERT_EQ(pA->eType, EJsonType::Array);
    ASSERT_EQ(pA->elements.size(), 7u);
    EXPECT_TRUE(pA->elements[0].bInteger);
    EXPECT_EQ(pA->elements[0].llInteger, 1);
    // -0 has no fraction or exponent, so it counts as an integer and its sign is lost in
    // llInteger.
    EXPECT_TRUE(pA->elements[1].bInteger);
    EXPECT_EQ(pA->elements[1].llInteger, 0);
    EXPECT_EQ(pA->elements[2].eType, EJsonType::Number);
    EXPECT_FALSE(pA->elements[2].bInteger);
    // strText keeps the number as spelled, 12.5e-1 and not 1.25.
    EXPECT_EQ(pA->elements[2].strText, "12.5e-1");
    EXPECT_EQ(pA->elements[3].eType, EJsonType::Boolean);
    EXPECT_TRUE(pA->elements[3].bValue);
    EXPECT_FALSE(pA->elements[4].bValue);
    EXPECT_EQ(pA->elements[5].eType, EJsonType::Null);
    // Each two-character escape becomes one character, so x and eight escapes give nine.
    EXPECT_EQ(pA->elements[6].strText, "x\"\\/\b\f\n\r\t");
    EXPECT_EQ(root.Find("b")->eType, EJsonType::Object);
    EXPECT_EQ(root.Find("c")->eType, EJsonType::Array);
    EXPECT_EQ(root.Find("d"), nullptr);
    // Find on an array answers null, even with a name that its parent holds.
    EXPECT_EQ(pA->Find("a"), nullptr);
}

TEST(JsonReader, StringsAndNumbersAtTheirLimits)
{
    struct SCase
    {
        const char* szText;
        EJsonType   eType;
        const char* szString;   // the string's value
        bool        bInteger;
        long long   llInteger;
    };
    const SCase cases[] = {
        // \u escapes become UTF-8 of one to four bytes, a pair one character.
        { "\"\\u0041\\u00e9\\u20AC\\ud83c\\udfae\"", EJsonType::String, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xAE", false, 0 },
        { "\"caf\xC3\xA9\"", EJsonType::String, "caf\xC3\xA9", false, 0 },
        { "9223372036854775807", EJsonType::Number, nullptr, true, LLONG_MAX },
        { "-9223372036854775808", EJsonType::Number, nullptr, true, LLONG_MIN },
        // Too large for an integer: still a number.
        { "9223372036854775808", EJsonType::Number, nullptr, false, 0 },
        { "-9223372036854775809", EJsonType::Number, nullptr, false, 0 },
        { "1E3", EJsonType::Number, nullptr, false, 0 },
        { "65535", EJsonType::Number, nullptr, true, 65535 },
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szText);
        SJsonValue root;
        SString    strError;
        ASSERT_TRUE(ReadJson(c.szText, root, strError)) << strError;
        EXPECT_EQ(root.eType, c.eType);
        if (c.szString)
        {
            EXPECT_EQ(root.strText, c.szString);
        }
        EXPECT_EQ(root.bInteger, c.bInteger);
        if (c.bInteger)
        {
            // The 0 in the rows that are not integers only fills the field and is not an expected
            // value.
            EXPECT_EQ(root.llInteger, c.llInteger);
        }
    }
}

TEST(JsonReader, RefusesWhatIsNotJsonAndSaysWhere)
{
    struct SCase
    {
        // A std::string with an explicit length, because one row holds a zero byte at which a C
        // string would end.
        std::string strText;
        const char* szError;
    };
    // Offsets count from 0, after skipped blanks: in {"a" 1} the 1 is byte 5. A misspelt word is
    // reported at its start (tru at 0), but 01 reads as the value 0 with text after it, at byte 1.
    const SCase cases[] = {
        { "", "at byte 0: not a JSON value" },
        { "   ", "at byte 3: not a JSON value" },
        { "{} x", "at byte 3: text after the value" },
        { "{\"a\" 1}", "at byte 5: ':' expected after a member name" },
        { "{a: 1}", "at byte 1: a member name must be a string" },
        { "{\"a\": 1,}", "at byte 8: a member name must be a string" },
        { "[1 2]", "at byte 3: ',' or ']' expected in an array" },
        { "[1,]", "at byte 3: not a JSON value" },
        { "{\"a\": 1", "at byte 7: ',' or '}' expected in an object" },
        { "\"abc", "at byte 4: the string does not end" },
        { "\"a\tb\"", "at byte 2: a control character in a string" },
        { std::string("\"a\0b\"", 5), "at byte 2: a control character in a string" },
        { "\"\\x\"", "at byte 2: unknown escape" },
        { "\"\\u12G4\"", "at byte 5: four hexadecimal digits expected after \\u" },
        { "\"\\udc00\"", "a low surrogate without its high one" },
        { "\"\\ud800\"", "a high surrogate without its low one" },
        { "\"\\ud800\\u0041\"", "a high surrogate without its low one" },
        { "01", "at byte 1: text after the value" },
        { "-", "at byte 1: not a JSON value" },
        { "1.", "at byte 2: digits expected after '.'" },
        { "1e+", "at byte 3: digits expected in the exponent" },
        { "+1", "at byte 0: not a JSON value" },
        { "tru", "at byte 0: not a JSON value" },
        { "nulls", "at byte 4: text after the value" },
        { std::string(JSON_MAX_DEPTH + 1, '['), "nested too deeply" },
    };
    for (const SCase& c : cases)
    {
        // Cut to 20 characters because the last row is JSON_MAX_DEPTH + 1 brackets long.
        SCOPED_TRACE(c.strText.substr(0, 20));
        SJsonValue root;
        SString    strError;
        EXPECT_FALSE(ReadJson(c.strText, root, strError));
        // A search, not an equality, so rows without a byte number leave the position open.
        EXPECT_NE(strError.find(c.szError), std::string::npos) << strError;
        // Nothing half read is left.
        EXPECT_EQ(root.eType, EJsonType::Null);
    }
}

TEST(JsonReader, NestingUpToTheLimitIsTaken)
{
    const std::string strDeepest = std::string(JSON_MAX_DEPTH, '[') + std::string(JSON_MAX_DEPTH, ']');
    SJsonValue        root;
    SString           strError;
    EXPECT_TRUE(ReadJson(strDeepest, root, strError)) << strError;
    // A hostile answer far deeper than the stack would take.
    const std::string strHostile(1000000, '[');
    // root still holds the nested arrays of the call before when this one starts.
    EXPECT_FALSE(ReadJson(strHostile, root, strError));
}
