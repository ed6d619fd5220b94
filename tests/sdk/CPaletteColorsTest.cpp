#include "CPaletteColors.h"

#include <gtest/gtest.h>

using namespace SharedUtil;

TEST(PaletteSearch, EveryEntryMapsBackToItself)
{
    // Entry 127 is black like entry 0 and is never chosen.
    for (unsigned int i = 0; i < 127; i++)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(GetNearestPaletteIndex(GetPaletteRGB(static_cast<uint8_t>(i))), i);
    }
    EXPECT_EQ(GetPaletteRGB(127), 0u);
    EXPECT_EQ(GetNearestPaletteIndex(GetPaletteRGB(127)), 0u);
}

TEST(PaletteSearch, NearestColours)
{
    const struct
    {
        uint32_t uiColor;
        uint8_t  ucExpected;
    } cases[] = {
        {0x000000, 0},
        {0xF5F5F5, 1},
        {0xFFFFFF, 1},
        {0xFF0000, 3},
        {0x840410, 3},
        {0x850410, 3},              // one step off entry 3
        {0xFF000000, 0},            // the top byte plays no part
        {0xAB2A77A1, 2},
        {0xEC6AAF, 126},
        {0x0F6A88, 93},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << std::hex << c.uiColor);
        EXPECT_EQ(GetNearestPaletteIndex(c.uiColor), c.ucExpected);
    }
}

TEST(PaletteSearch, TieGoesToLowerIndex)
{
    // Look for a colour exactly half-way between two entries and nearer to
    // them than to any other; the lower of the two must win.
    bool bFoundTie = false;
    for (unsigned int a = 0; a < 127 && !bFoundTie; a++)
    {
        for (unsigned int b = a + 1; b < 127 && !bFoundTie; b++)
        {
            const uint32_t uiA = GetPaletteRGB(static_cast<uint8_t>(a));
            const uint32_t uiB = GetPaletteRGB(static_cast<uint8_t>(b));
            bool           bEven = true;
            uint32_t       uiMid = 0;
            for (int iShift = 0; iShift < 24; iShift += 8)
            {
                const uint32_t uiSum = ((uiA >> iShift) & 0xFF) + ((uiB >> iShift) & 0xFF);
                bEven &= uiSum % 2 == 0;
                uiMid |= (uiSum / 2) << iShift;
            }
            if (!bEven)
                continue;
            // The midpoint must be nearer to a and b than to any other entry.
            auto Distance = [](uint32_t x, uint32_t y) {
                int iSum = 0;
                for (int iShift = 0; iShift < 24; iShift += 8)
                {
                    const int iDelta = static_cast<int>((x >> iShift) & 0xFF) - static_cast<int>((y >> iShift) & 0xFF);
                    iSum += iDelta * iDelta;
                }
                return iSum;
            };
            const int iTie = Distance(uiMid, uiA);
            bool      bOthersFarther = true;
            for (unsigned int c = 0; c < 127; c++)
                if (c != a && c != b && Distance(uiMid, GetPaletteRGB(static_cast<uint8_t>(c))) <= iTie)
                    bOthersFarther = false;
            if (!bOthersFarther)
                continue;
            bFoundTie = true;
            SCOPED_TRACE(testing::Message() << a << " and " << b);
            EXPECT_EQ(Distance(uiMid, uiB), iTie);
            EXPECT_EQ(GetNearestPaletteIndex(uiMid), a);
        }
    }
    EXPECT_TRUE(bFoundTie);
}

TEST(PaletteSearch, HighIndicesReadEntry127)
{
    for (unsigned int i : {128u, 200u, 255u})
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(GetPaletteRGB(static_cast<uint8_t>(i)), 0u);
    }
    EXPECT_EQ(GetPaletteRGB(3), 0x840410u);
    EXPECT_EQ(GetPaletteRGB(126), 0xEC6AAEu);
}

TEST(PaletteColors, NewObjectIsAllZero)
{
    CPaletteColors colors;
    EXPECT_EQ(colors.GetNumColorsUsed(), 1u);
    for (unsigned int i = 0; i < 4; i++)
    {
        EXPECT_EQ(colors.GetRGBColor(i), 0u);
        EXPECT_EQ(colors.GetPaletteColor(i), 0u);
    }
}

TEST(PaletteColors, PaletteIndexGivesItsColourOnRead)
{
    CPaletteColors colors;
    colors.SetPaletteColor(0, 3);
    EXPECT_EQ(colors.GetRGBColor(0), 0x840410u);
    EXPECT_EQ(colors.GetPaletteColor(0), 3u);
}

TEST(PaletteColors, RGBColourGivesNearestIndexOnRead)
{
    CPaletteColors colors;
    colors.SetRGBColors(0xFF0000, 0xFFFFFF, 0x2A77A1, 0xAA000000);
    EXPECT_EQ(colors.GetPaletteColor(0), 3u);
    EXPECT_EQ(colors.GetPaletteColor(1), 1u);
    EXPECT_EQ(colors.GetPaletteColor(2), 2u);
    EXPECT_EQ(colors.GetPaletteColor(3), 0u);
    // Reading the indices does not replace the colours that were set.
    EXPECT_EQ(colors.GetRGBColor(0), 0xFF0000u);
    EXPECT_EQ(colors.GetRGBColor(3), 0xAA000000u);
}

TEST(PaletteColors, SlotsAboveThreeMeanSlotThree)
{
    CPaletteColors colors;
    colors.SetRGBColor(7, 0x123456);
    EXPECT_EQ(colors.GetRGBColor(3), 0x123456u);
    EXPECT_EQ(colors.GetRGBColor(200), 0x123456u);
    colors.SetPaletteColor(4, 9);
    EXPECT_EQ(colors.GetPaletteColor(3), 9u);
    EXPECT_EQ(colors.GetPaletteColor(7), 9u);
    EXPECT_EQ(colors.GetRGBColor(0), 0u);
}

TEST(PaletteColors, SingleSlotSetterKeepsTheOtherSlots)
{
    CPaletteColors colors;
    colors.SetPaletteColors(3, 1, 2, 4);
    // The setter first brings the colours up to date, so the other slots
    // keep their palette colours.
    colors.SetRGBColor(1, 0x010203);
    EXPECT_EQ(colors.GetRGBColor(0), 0x840410u);
    EXPECT_EQ(colors.GetRGBColor(1), 0x010203u);
    EXPECT_EQ(colors.GetRGBColor(2), 0x2A77A1u);
    EXPECT_EQ(colors.GetPaletteColor(3), 4u);
    EXPECT_EQ(colors.GetPaletteColor(1), 0u);

    colors.SetPaletteColor(2, 126);
    EXPECT_EQ(colors.GetPaletteColor(0), 3u);
    EXPECT_EQ(colors.GetRGBColor(2), 0xEC6AAEu);
    // The colour of slot 1 is now derived from its index again.
    EXPECT_EQ(colors.GetRGBColor(1), 0u);
}

TEST(PaletteColors, SettingTheColoursThatReadNowChangesNothing)
{
    CPaletteColors colors;
    colors.SetPaletteColors(3, 1, 2, 4);
    colors.SetRGBColors(0x840410, 0xF5F5F5, 0x2A77A1, 0x263739);
    EXPECT_EQ(colors.GetPaletteColor(0), 3u);
    EXPECT_EQ(colors.GetPaletteColor(3), 4u);
}

TEST(PaletteColors, SettingAllColoursWhileTheyAreOutOfDateTakesEffect)
{
    // The palette was set last, so the stored words (all 0) are out of date;
    // setting those very words must still make them the colours.
    CPaletteColors colors;
    colors.SetPaletteColors(3, 1, 2, 4);
    colors.SetRGBColors(0, 0, 0, 0);
    EXPECT_EQ(colors.GetRGBColor(0), 0u);
    EXPECT_EQ(colors.GetPaletteColor(0), 0u);
    EXPECT_EQ(colors.GetNumColorsUsed(), 1u);

    colors.SetRGBColors(0xFF0000, 0, 0, 0);
    colors.SetPaletteColors(0, 0, 0, 0);
    EXPECT_EQ(colors.GetPaletteColor(0), 0u);
    EXPECT_EQ(colors.GetRGBColor(0), 0u);
}

TEST(PaletteColors, NumColorsUsedCountsUpToTheLastNonZeroSlot)
{
    const struct
    {
        uint32_t     uiColors[4];
        unsigned int uiExpected;
    } cases[] = {
        {{0, 0, 0, 0}, 1},
        {{5, 0, 0, 0}, 1},
        {{0, 5, 0, 0}, 2},
        {{0, 0, 5, 0}, 3},
        {{0, 0, 0, 5}, 4},
        {{1, 0, 0, 0x01000000}, 4},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.uiExpected);
        CPaletteColors colors;
        colors.SetRGBColors(c.uiColors[0], c.uiColors[1], c.uiColors[2], c.uiColors[3]);
        EXPECT_EQ(colors.GetNumColorsUsed(), c.uiExpected);
    }
    CPaletteColors colors;
    colors.SetPaletteColors(0, 0, 0, 1);
    EXPECT_EQ(colors.GetNumColorsUsed(), 4u);
    colors.SetPaletteColors(0, 0, 0, 0);
    EXPECT_EQ(colors.GetNumColorsUsed(), 1u);
}

TEST(PaletteColors, MarkingDecidesWhichFormIsRecomputed)
{
    CPaletteColors colors;
    colors.SetRGBColors(0xFF0000, 0, 0, 0);
    colors.UpdatePaletteFromRGB();
    EXPECT_EQ(colors.GetPaletteColor(0), 3u);
    // Marking the palette changed makes the indices authoritative: the
    // colour word is replaced by the palette's colour for index 3.
    colors.MarkPaletteChanged();
    EXPECT_EQ(colors.GetRGBColor(0), 0x840410u);
    colors.MarkRGBChanged();
    colors.UpdatePaletteFromRGB();
    EXPECT_EQ(colors.GetPaletteColor(0), 3u);
    EXPECT_EQ(colors.GetRGBColor(0), 0x840410u);
}
