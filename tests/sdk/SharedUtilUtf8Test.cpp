/*
 * Checks UTF-8 conversion on two levels: single sequences through DecodeUtf8Char and
 * EncodeUtf8Char, and whole texts through Utf8ToWide and WideToUtf8. Tables of bytes settle the
 * single-sequence functions first, because the later tests build their expected texts from them,
 * in DecodeOneAtATime and EncodeOneAtATime. Generated input comes from generators with fixed
 * seeds, so a failing round comes back on the next run. Code points up to 0x7FFFFFFF are stored in
 * one wchar_t, so the tests need a wchar_t of 32 bits. The last tests cover the locale conversion,
 * the confidence score and the byte order mark.
 */
#include "SharedUtil.Utf8.h"

#include "CLocaleScope.h"

#include <gtest/gtest.h>
#include <random>

using namespace SharedUtil;

namespace
{
    // Takes ints so that values such as 0xC3 can stand in braces without a narrowing error where
    // char is signed. A zero becomes an ordinary character of the result, since the string carries
    // its own length.
    std::string Bytes(std::initializer_list<int> bytes)
    {
        std::string str;
        for (int i : bytes)
            str += static_cast<char>(i);
        return str;
    }

    // Code points of every sequence length, surrogates and values above 0x10FFFF included.
    int RandomCodePoint(std::mt19937& rng)
    {
        // The highest values that 7, 11, 16, 21, 26 and 31 bits hold, which are the limits of
        // sequences of one to six bytes. Choosing a limit first keeps short sequences common: an
        // even draw over the whole range would give six bytes about 31 times in 32.
        static const int kTops[] = { 0x7F, 0x7FF, 0xFFFF, 0x1FFFFF, 0x3FFFFFF, 0x7FFFFFFF };
        const int        iTop = kTops[rng() % 6];
        // The remainder is 0 to iTop - 1, so the result is 1 to iTop and the sum cannot overflow
        // even for 0x7FFFFFFF. Zero never comes out, which the round trip needs because Utf8ToWide
        // ends at a zero byte.
        return 1 + static_cast<int>(rng() % static_cast<unsigned int>(iTop));
    }
}

// The result is the number of bytes used, 0 for an invalid sequence and -1 for an incomplete one.
// For example 0xC3 0xA9 gives 3 * 64 + 41 = 233 and uses two bytes. The rows come in pairs around
// each length limit: 0xE0 0x9F 0xBF would be 0x7FF, which fits in two bytes and is refused as
// overlong, while 0xE0 0xA0 0x80 is 0x800 and passes.
TEST(SharedUtilUtf8, DecodeUtf8Char)
{
    struct
    {
        std::string strBytes;
        // Given apart from strBytes so that a row can offer fewer bytes than it holds, as the 0xFD
        // row does with 5 of its 6.
        int         iAvailable;
        int         iResult;
        // Rows that fail expect -1, the value iOut holds before the call, so a code point stored
        // on failure would show up.
        int         iCodePoint;
    } const cases[] = {
        { Bytes({ 'A' }), 1, 1, 'A' },
        { Bytes({ 0x7F }), 1, 1, 0x7F },
        { Bytes({ 0xC3, 0xA9 }), 2, 2, 233 },
        { Bytes({ 0xC2, 0x80 }), 2, 2, 0x80 },
        { Bytes({ 0xDF, 0xBF }), 2, 2, 0x7FF },
        { Bytes({ 0xC0, 0x80 }), 2, 0, -1 },
        { Bytes({ 0xC1, 0xBF }), 2, 0, -1 },
        { Bytes({ 0x80 }), 1, 0, -1 },
        { Bytes({ 0xBF }), 1, 0, -1 },
        { Bytes({ 0xFE }), 1, 0, -1 },
        { Bytes({ 0xFF }), 1, 0, -1 },
        { Bytes({ 0xE0, 0x80, 0x80 }), 3, 0, -1 },
        { Bytes({ 0xE0, 0x9F, 0xBF }), 3, 0, -1 },
        { Bytes({ 0xE0, 0xA0, 0x80 }), 3, 3, 0x800 },
        { Bytes({ 0xE2, 0x82, 0xAC }), 3, 3, 0x20AC },
        { Bytes({ 0xED, 0xA0, 0x80 }), 3, 3, 0xD800 },
        { Bytes({ 0xEF, 0xBF, 0xBF }), 3, 3, 0xFFFF },
        { Bytes({ 0xF0, 0x8F, 0xBF, 0xBF }), 4, 0, -1 },
        { Bytes({ 0xF0, 0x90, 0x80, 0x80 }), 4, 4, 0x10000 },
        { Bytes({ 0xF4, 0x90, 0x80, 0x80 }), 4, 4, 0x110000 },
        { Bytes({ 0xF7, 0xBF, 0xBF, 0xBF }), 4, 4, 0x1FFFFF },
        { Bytes({ 0xF8, 0x87, 0xBF, 0xBF, 0xBF }), 5, 0, -1 },
        { Bytes({ 0xF8, 0x88, 0x80, 0x80, 0x80 }), 5, 5, 0x200000 },
        { Bytes({ 0xFB, 0xBF, 0xBF, 0xBF, 0xBF }), 5, 5, 0x3FFFFFF },
        { Bytes({ 0xFC, 0x83, 0xBF, 0xBF, 0xBF, 0xBF }), 6, 0, -1 },
        { Bytes({ 0xFC, 0x84, 0x80, 0x80, 0x80, 0x80 }), 6, 6, 0x4000000 },
        { Bytes({ 0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF }), 6, 6, 0x7FFFFFFF },
        // Incomplete: the lead byte asks for more than is available.
        { Bytes({ 0xE2, 0x82 }), 2, -1, -1 },
        { Bytes({ 0xC3 }), 1, -1, -1 },
        { Bytes({ 0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF }), 5, -1, -1 },
        // A byte that is not a continuation, at each place.
        { Bytes({ 0xC3, 0x41 }), 2, 0, -1 },
        { Bytes({ 0xE2, 0x82, 0xC0 }), 3, 0, -1 },
        { Bytes({ 0xF0, 0x90, 0x80, 0x7F }), 4, 0, -1 },
        { Bytes({ 0xFC, 0x84, 0x80, 0x80, 0x80, 0x00 }), 6, 0, -1 },
        // Nothing available at all.
        { Bytes({ 'A' }), 0, -1, -1 },
    };
    for (const auto& c : cases)
    {
        // The index comes from the distance between addresses, so c has to stay a reference into
        // cases. With a copy the subtraction would mean nothing.
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        int iOut = -1;
        EXPECT_EQ(DecodeUtf8Char(&iOut, c.strBytes.data(), c.iAvailable), c.iResult);
        EXPECT_EQ(iOut, c.iCodePoint);
    }
    // A null output pointer gives 0 even though the byte itself is valid.
    EXPECT_EQ(DecodeUtf8Char(nullptr, "A", 1), 0);
}

// The result is the number of bytes written, or -1 when iRoom is too small for the whole sequence.
// 0x10FFFF needs four bytes: room for 3 gives -1, room for 4 gives 0xF4 0x8F 0xBF 0xBF. Surrogates
// and values above 0x10FFFF are encoded like any other number, matching what the decoder accepts.
TEST(SharedUtilUtf8, EncodeUtf8Char)
{
    struct
    {
        int         iCodePoint;
        // The limit told to the function. The real buffer is larger, so a write beyond this limit
        // lands in memory the test can inspect.
        int         iRoom;
        int         iResult;
        std::string strBytes;
    } const cases[] = {
        { 'A', 1, 1, "A" },
        { 0, 1, 1, Bytes({ 0 }) },
        { 0x80, 2, 2, Bytes({ 0xC2, 0x80 }) },
        { 233, 6, 2, Bytes({ 0xC3, 0xA9 }) },
        { 0x7FF, 2, 2, Bytes({ 0xDF, 0xBF }) },
        { 0x800, 3, 3, Bytes({ 0xE0, 0xA0, 0x80 }) },
        { 0xD800, 3, 3, Bytes({ 0xED, 0xA0, 0x80 }) },
        { 0x10FFFF, 3, -1, "" },
        { 0x10FFFF, 4, 4, Bytes({ 0xF4, 0x8F, 0xBF, 0xBF }) },
        { 0x110000, 4, 4, Bytes({ 0xF4, 0x90, 0x80, 0x80 }) },
        { 0x200000, 5, 5, Bytes({ 0xF8, 0x88, 0x80, 0x80, 0x80 }) },
        { 0x7FFFFFFF, 6, 6, Bytes({ 0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF }) },
        { 0x7FFFFFFF, 5, -1, "" },
        { 'A', 0, -1, "" },
        // Negative values are one byte: their low 8 bits.
        { -1, 1, 1, Bytes({ 0xFF }) },
        { -0x7FFFFFFF - 1, 1, 1, Bytes({ 0x00 }) },
        { -23, 6, 1, Bytes({ 0xE9 }) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.iCodePoint);
        // Six bytes for the longest sequence, and at least one more for the marker checked behind
        // it.
        char buffer[8];
        memset(buffer, '~', sizeof(buffer));
        EXPECT_EQ(EncodeUtf8Char(buffer, c.iCodePoint, c.iRoom), c.iResult);
        EXPECT_EQ(std::string(buffer, c.strBytes.size()), c.strBytes);
        // The byte after the expected output must still be the marker. Rows with result -1 expect
        // no bytes, so here this looks at buffer[0] and shows that a failed call did not start
        // writing.
        EXPECT_EQ(buffer[c.strBytes.size()], '~');
    }
    EXPECT_EQ(EncodeUtf8Char(nullptr, 'A', 6), 0);
}

TEST(SharedUtilUtf8, EncodeThenDecodeGivesTheCodePointBack)
{
    std::mt19937 rng(2279);
    for (int i = 0; i < 100000; ++i)
    {
        const int iCodePoint = RandomCodePoint(rng);
        char      buffer[6];
        const int iCount = EncodeUtf8Char(buffer, iCodePoint, 6);
        // Checked before iCount is used as a length: a result of 0 or -1 would make the decoding
        // below meaningless.
        ASSERT_GE(iCount, 1);
        int iBack = -1;
        // The decoder is offered just the bytes written, so it has to use all of them to return
        // iCount.
        ASSERT_EQ(DecodeUtf8Char(&iBack, buffer, iCount), iCount) << iCodePoint;
        ASSERT_EQ(iBack, iCodePoint);
        // Shortening the room makes it incomplete, never something else.
        if (iCount > 1)
        {
            ASSERT_EQ(DecodeUtf8Char(&iBack, buffer, iCount - 1), -1);
        }
    }
}

// What was decoded before the bad sequence is kept and everything after it is dropped, valid or
// not: "ab", 0xFF, "cd" gives "ab". A zero byte ends the text in the same way. A surrogate and a
// value above 0x10FFFF are not bad sequences here; each becomes one element.
TEST(SharedUtilUtf8, Utf8ToWideEndsAtTheFirstBadSequence)
{
    struct
    {
        std::string  strText;
        std::wstring strExpected;
    } const cases[] = {
        { "ab" + Bytes({ 0xFF }) + "cd", L"ab" },
        { "ab" + Bytes({ 0xE2, 0x82 }), L"ab" },
        { std::string("ab\0cd", 5), L"ab" },
        { "caf" + Bytes({ 0xC3, 0xA9 }), L"caf\u00E9" },
        { Bytes({ 0xED, 0xA0, 0x80, 0xF4, 0x90, 0x80, 0x80 }), std::wstring({ 0xD800, 0x110000 }) },
        { Bytes({ 0xC0, 0x80 }) + "x", L"" },
        { "", L"" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        EXPECT_EQ(Utf8ToWide(c.strText), c.strExpected);
        // The same past the stack-buffer threshold.
        const std::string strLong(1500, 'x');
        // The 1500 leading letters decode to themselves, so the expected text is that prefix
        // followed by the expectation for the short text.
        EXPECT_EQ(Utf8ToWide(strLong + c.strText), std::wstring(1500, L'x') + c.strExpected);
    }
}

TEST(SharedUtilUtf8, BothPathsAroundTheThresholdAgree)
{
    // Lengths around 999 bytes and elements, in one-byte and multi-byte text.
    for (size_t uiCount : { 998u, 999u, 1000u, 1001u, 3000u })
    {
        // These four take one, two, three and six bytes each. The byte length is therefore a
        // multiple of the element count: 999 times 0x20AC is 2997 bytes, so the two directions
        // meet the threshold at different counts.
        for (wchar_t c : { L'a', static_cast<wchar_t>(0xE9), static_cast<wchar_t>(0x20AC), static_cast<wchar_t>(0x7FFFFFFF) })
        {
            SCOPED_TRACE(testing::Message() << uiCount << " of " << static_cast<int>(c));
            const std::wstring strWide(uiCount, c);
            char               buffer[6];
            // One element is encoded once and its bytes are repeated, which gives an expected text
            // that does not depend on the whole-text function under test.
            const int          iCount = EncodeUtf8Char(buffer, c, 6);
            std::string        strExpected;
            for (size_t i = 0; i < uiCount; ++i)
                strExpected.append(buffer, static_cast<size_t>(iCount));
            EXPECT_EQ(WideToUtf8(strWide), strExpected);
            EXPECT_EQ(Utf8ToWide(strExpected), strWide);
        }
        // Exactly uiCount bytes of input.
        const std::string strBytes(uiCount, 'q');
        EXPECT_EQ(Utf8ToWide(strBytes), std::wstring(uiCount, L'q'));
    }
}

TEST(SharedUtilUtf8, RoundTripOverGeneratedText)
{
    std::mt19937 rng(42);
    for (int i = 0; i < 300; ++i)
    {
        // Lengths run from 0 to 2499 elements and so fall on both sides of the threshold.
        std::wstring strWide(rng() % 2500, L' ');
        for (wchar_t& c : strWide)
            c = static_cast<wchar_t>(RandomCodePoint(rng));
        const SString strUtf8 = WideToUtf8(strWide);
        ASSERT_EQ(Utf8ToWide(strUtf8), strWide);
        // The pointer form has no length and must find the end at the terminating zero. As no
        // generated element is zero, it has to give the same bytes as the string form.
        ASSERT_EQ(WideToUtf8(strWide.c_str()), strUtf8);
    }
}

namespace
{
    // The whole-text decoding rule spelt out over single sequences: decode
    // until a zero byte, an invalid or incomplete sequence, or the end.
    std::wstring DecodeOneAtATime(const std::string& strText)
    {
        std::wstring strWide;
        size_t       uiPos = 0;
        while (uiPos < strText.size() && strText[uiPos] != 0)
        {
            int       iCodePoint;
            // Passing the bytes that remain, not the full size, makes a sequence cut off by the
            // end of the text come back as incomplete.
            const int iUsed = DecodeUtf8Char(&iCodePoint, strText.data() + uiPos, static_cast<int>(strText.size() - uiPos));
            // Covers both 0 for invalid and -1 for incomplete. Without the stop, 0 would repeat
            // the same position for ever and -1 would move backwards. It also guards iCodePoint,
            // which has no starting value and is read only after a success.
            if (iUsed <= 0)
                break;
            strWide += static_cast<wchar_t>(iCodePoint);
            uiPos += static_cast<size_t>(iUsed);
        }
        return strWide;
    }

    // Unlike the decoder this does not stop at zero; a zero element becomes a zero byte. Six bytes
    // of room fit every sequence, so the count is never -1, which as a size_t would be an enormous
    // length. Negative elements give one byte each.
    std::string EncodeOneAtATime(const std::wstring& strWide)
    {
        std::string strUtf8;
        for (wchar_t c : strWide)
        {
            char buffer[6];
            strUtf8.append(buffer, static_cast<size_t>(EncodeUtf8Char(buffer, static_cast<int>(c), 6)));
        }
        return strUtf8;
    }

    // Mostly valid text, so that it runs long, with now and then a piece that
    // ends the decoding: a zero byte, an overlong or cut-off sequence, a
    // stray continuation byte or a byte that never starts one.
    std::string RandomUtf8Bytes(std::mt19937& rng, size_t uiLength)
    {
        // A cut-off piece ends the decoding through whatever follows it. If a stray 0x80 happens
        // to come next, 0xC3 0x80 is a whole sequence after all; that does not upset the test,
        // because both decoders are given the same bytes.
        static const std::string kBreakers[] = {
            Bytes({ 0 }),
            // Overlong forms.
            Bytes({ 0xC0, 0x80 }),
            Bytes({ 0xE0, 0x9F, 0xBF }),
            Bytes({ 0xF0, 0x8F, 0xBF, 0xBF }),
            Bytes({ 0xF8, 0x87, 0xBF, 0xBF, 0xBF }),
            Bytes({ 0xFC, 0x83, 0xBF, 0xBF, 0xBF, 0xBF }),
            // Bytes that cannot start a sequence.
            Bytes({ 0x80 }),
            Bytes({ 0xBF }),
            Bytes({ 0xFE }),
            Bytes({ 0xFF }),
            // Cut off before their last byte.
            Bytes({ 0xC3 }),
            Bytes({ 0xE2, 0x82 }),
            Bytes({ 0xF0, 0x90, 0x80 }),
            Bytes({ 0xF8, 0x88, 0x80, 0x80 }),
            Bytes({ 0xFC, 0x84, 0x80, 0x80, 0x80 }),
        };
        std::string strText;
        // The length is a lower bound: the last piece is added whole, so the text may end up to
        // five bytes beyond uiLength.
        while (strText.size() < uiLength)
        {
            // Of 400 picks, 0 adds a breaker, 1 to 299 add a lower-case letter and the other 100
            // add a random code point. A text thus runs for some 400 pieces on average before a
            // breaker turns up.
            const unsigned int uiPick = rng() % 400;
            if (uiPick == 0)
            {
                strText += kBreakers[rng() % (sizeof(kBreakers) / sizeof(kBreakers[0]))];
                continue;
            }
            char      buffer[6];
            const int iCount = EncodeUtf8Char(buffer, uiPick < 300 ? static_cast<int>('a' + rng() % 26) : RandomCodePoint(rng), 6);
            strText.append(buffer, static_cast<size_t>(iCount));
        }
        return strText;
    }
}

TEST(SharedUtilUtf8, Utf8ToWideAgreesWithDecodingOneSequenceAtATime)
{
    std::mt19937 rng(5);
    for (int i = 0; i < 2000; ++i)
    {
        // Up to 2999 bytes are asked for, so both short and long texts occur, with the end of
        // decoding at varying places.
        const std::string strText = RandomUtf8Bytes(rng, rng() % 3000);
        ASSERT_EQ(Utf8ToWide(strText), DecodeOneAtATime(strText)) << "text " << i << ", " << strText.size() << " bytes";
    }
}

TEST(SharedUtilUtf8, WideToUtf8AgreesWithEncodingOneElementAtATime)
{
    std::mt19937 rng(6);
    for (int i = 0; i < 2000; ++i)
    {
        std::wstring strWide(rng() % 2500, L' ');
        for (wchar_t& c : strWide)
        {
            // ASCII runs, every sequence length, and negative values.
            const unsigned int uiPick = rng() % 8;
            // Picks 0 to 3 give ASCII, zero included, since WideToUtf8 must carry on past a zero
            // element. Picks 4 to 6 give a positive code point. Pick 7 gives -1 down to
            // -0x7FFFFFFF: the remainder is at most 0x7FFFFFFE, so negating it and taking one away
            // cannot overflow.
            if (uiPick < 4)
                c = static_cast<wchar_t>(rng() % 0x80);
            else if (uiPick < 7)
                c = static_cast<wchar_t>(RandomCodePoint(rng));
            else
                c = static_cast<wchar_t>(-static_cast<int>(rng() % 0x7FFFFFFF) - 1);
        }
        ASSERT_EQ(WideToUtf8(strWide), EncodeOneAtATime(strWide)) << "text " << i << ", " << strWide.size() << " elements";
    }
}

TEST(SharedUtilUtf8, WideToUtf8Forms)
{
    // The cast selects the pointer overload, which reads null as an empty text.
    EXPECT_EQ(WideToUtf8(static_cast<const wchar_t*>(nullptr)), "");
    EXPECT_EQ(WideToUtf8(L"caf\u00E9"), "caf\xC3\xA9");
    // The explicit length 3 keeps the embedded zero; built from the bare literal, the string would
    // end after the "a".
    EXPECT_EQ(WideToUtf8(std::wstring(L"a\0b", 3)), std::string("a\0b", 3));
    // A negative element is cut to its low 8 bits, so -1 becomes the single byte 0xFF.
    EXPECT_EQ(WideToUtf8(std::wstring({ static_cast<wchar_t>(-1) })), "\xFF");
}

// The first scope sits in its own block so that it has ended before the second one is set up.
TEST(SharedUtilUtf8, LocaleToWide)
{
    {
        CLocaleScope locale("C.UTF-8");
        // Stops the test when the locale is not there, since the next expectations depend on it.
        ASSERT_TRUE(locale.IsSet());
        EXPECT_EQ(LocaleToWide("caf\xC3\xA9"), L"caf\u00E9");
        // One byte that the locale cannot convert turns the whole text into "?", and the good "a"
        // before it is lost too. Utf8ToWide would keep that "a".
        EXPECT_EQ(LocaleToWide("a\xFF"), L"?");
        EXPECT_EQ(LocaleToWide(std::string("ab\0cd", 5)), L"ab");
        EXPECT_EQ(LocaleToWide(""), L"");
    }
    CLocaleScope locale("C");
    EXPECT_EQ(LocaleToWide("plain"), L"plain");
}

// Multi-byte sequences are the evidence: pure ASCII scores 10, three good sequences 80 and four
// 100. A byte order mark with nothing bad after it gives 100 by itself. With one bad byte, eleven
// good sequences still give 25, or 80 when the mark is the first of the eleven, while the mark
// alone against one bad byte gives 0.
TEST(SharedUtilUtf8, GetUtf8Confidence)
{
    const std::string strTwo = Bytes({ 0xC3, 0xA9 });
    const std::string strBom = Bytes({ 0xEF, 0xBB, 0xBF });
    struct
    {
        // A raw byte followed by a letter from a to f has to come from Bytes: in "\xE9b" the
        // escape would take in the b as a further hex digit.
        std::string strData;
        int         iExpected;
    } const cases[] = {
        { "", 10 },
        { "plain ascii", 10 },
        { "caf" + strTwo, 80 },
        { strTwo + strTwo + strTwo, 80 },
        { strTwo + strTwo + strTwo + strTwo, 100 },
        { strBom + "ascii", 100 },
        { strBom, 100 },
        { "a" + Bytes({ 0xE9 }) + "b", 0 },
        // An incomplete last sequence counts neither way.
        { "ab" + Bytes({ 0xE2, 0x82 }), 10 },
        // Eleven good sequences outweigh one bad one.
        { std::string() + strTwo + strTwo + strTwo + strTwo + strTwo + strTwo + strTwo + strTwo + strTwo + strTwo + strTwo + "\xE9x", 25 },
        { strBom + strTwo + strTwo + strTwo + strTwo + strTwo + strTwo + strTwo + strTwo + strTwo + strTwo + "\xE9x", 80 },
        { strBom + "\xE9x", 0 },
        // Stray bytes: more than five stop the scan early.
        { Bytes({ 0x80, 'a', 0x80, 'a', 0x80, 'a' }), 0 },
        { Bytes({ 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF }), 0 },
        { Bytes({ 0xF8 }), 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        EXPECT_EQ(GetUtf8Confidence(c.strData.data(), static_cast<int>(c.strData.size())), c.iExpected);
    }
    // A negative length scores like an empty text, and so does a null pointer with length 0.
    EXPECT_EQ(GetUtf8Confidence("abc", -1), 10);
    EXPECT_EQ(GetUtf8Confidence(nullptr, 0), 10);
}

TEST(SharedUtilUtf8, HasUtf8Bom)
{
    const unsigned char bom[] = { 0xEF, 0xBB, 0xBF, 'x' };
    EXPECT_TRUE(HasUtf8Bom(bom, 3));
    EXPECT_TRUE(HasUtf8Bom(bom, 4));
    // The third byte is there in the array, but the given length decides, and a mark needs three
    // bytes.
    EXPECT_FALSE(HasUtf8Bom(bom, 2));
    EXPECT_FALSE(HasUtf8Bom(bom, 0));
    // Differs from the mark in its last byte alone, which shows that the third byte is compared as
    // well.
    const unsigned char notBom[] = { 0xEF, 0xBB, 0xBE };
    EXPECT_FALSE(HasUtf8Bom(notBom, 3));
}
