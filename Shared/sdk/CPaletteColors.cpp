/*
 * Keeps four colours in two forms, RGB words and palette indices, and converts between them only
 * when the outdated form is needed. Each setter first brings its own form up to date, compares,
 * and on a real change marks the other form stale; each getter refreshes the form it returns. The
 * stale flags cover all four slots at once, so a change to one slot makes the other form of every
 * slot be worked out again. Getters can therefore write to the object and are not const.
 */
#include "CPaletteColors.h"

#include <algorithm>

namespace SharedUtil
{
    namespace
    {
        // 0xAARRGGBB; entry 127 is the only one with alpha 0 and is never
        // chosen by the nearest-colour search.
        const uint32_t g_uiPalette[128] = {
            0xFF000000, 0xFFF5F5F5, 0xFF2A77A1, 0xFF840410, 0xFF263739, 0xFF86446E, 0xFFD78E10, 0xFF4C75B7,
            0xFFBDBEC6, 0xFF5E7072, 0xFF46597A, 0xFF656A79, 0xFF5D7E8D, 0xFF58595A, 0xFFD6DAD6, 0xFF9CA1A3,
            0xFF335F3F, 0xFF730E1A, 0xFF7B0A2A, 0xFF9F9D94, 0xFF3B4E78, 0xFF732E3E, 0xFF691E3B, 0xFF96918C,
            0xFF515459, 0xFF3F3E45, 0xFFA5A9A7, 0xFF635C5A, 0xFF3D4A68, 0xFF979592, 0xFF421F21, 0xFF5F272B,
            0xFF8494AB, 0xFF767B7C, 0xFF646464, 0xFF5A5752, 0xFF252527, 0xFF2D3A35, 0xFF93A396, 0xFF6D7A88,
            0xFF221918, 0xFF6F675F, 0xFF7C1C2A, 0xFF5F0A15, 0xFF193826, 0xFF5D1B20, 0xFF9D9872, 0xFF7A7560,
            0xFF989586, 0xFFADB0B0, 0xFF848988, 0xFF304F45, 0xFF4D6268, 0xFF162248, 0xFF272F4B, 0xFF7D6256,
            0xFF9EA4AB, 0xFF9C8D71, 0xFF6D1822, 0xFF4E6881, 0xFF9C9C98, 0xFF917347, 0xFF661C26, 0xFF949D9F,
            0xFFA4A7A5, 0xFF8E8C46, 0xFF341A1E, 0xFF6A7A8C, 0xFFAAAD8E, 0xFFAB988F, 0xFF851F2E, 0xFF6F8297,
            0xFF585853, 0xFF9AA790, 0xFF601A23, 0xFF20202C, 0xFFA4A096, 0xFFAA9D84, 0xFF78222B, 0xFF0E316D,
            0xFF722A3F, 0xFF7B715E, 0xFF741D28, 0xFF1E2E32, 0xFF4D322F, 0xFF7C1B44, 0xFF2E5B20, 0xFF395A83,
            0xFF6D2837, 0xFFA7A28F, 0xFFAFB1B1, 0xFF364155, 0xFF6D6C6E, 0xFF0F6A89, 0xFF204B6B, 0xFF2B3E57,
            0xFF9B9F9D, 0xFF6C8495, 0xFF4D8495, 0xFFAE9B7F, 0xFF406C8F, 0xFF1F253B, 0xFFAB9276, 0xFF134573,
            0xFF96816C, 0xFF64686A, 0xFF105082, 0xFFA19983, 0xFF385694, 0xFF525661, 0xFF7F6956, 0xFF8C929A,
            0xFF596E87, 0xFF473532, 0xFF44624F, 0xFF730A27, 0xFF223457, 0xFF640D1B, 0xFFA3ADC6, 0xFF695853,
            0xFF9B8B80, 0xFF620B1C, 0xFF5B5D5E, 0xFF624428, 0xFF731827, 0xFF1B376D, 0xFFEC6AAE, 0x00000000
        };

        // One less than the table size, which keeps the transparent last entry out of the search;
        // its red, green and blue are 0, as in entry 0.
        const unsigned int NEAREST_SEARCH_ENTRIES = 127;

        unsigned int ClampSlot(unsigned int uiSlot) { return uiSlot > 3 ? 3 : uiSlot; }

        // Stores all four values when any differs; answers whether it did.
        template <class T>
        bool StoreIfChanged(T (&stored)[4], const T (&values)[4])
        {
            if (std::equal(values, values + 4, stored))
                return false;
            std::copy(values, values + 4, stored);
            return true;
        }

        int Red(uint32_t uiColor) { return (uiColor >> 16) & 0xFF; }
        int Green(uint32_t uiColor) { return (uiColor >> 8) & 0xFF; }
        int Blue(uint32_t uiColor) { return uiColor & 0xFF; }
    }

    uint32_t GetPaletteRGB(uint8_t ucIndex)
    {
        // The mask drops the table's alpha byte: index 6 holds 0xFFD78E10 and reads as 0x00D78E10.
        return g_uiPalette[ucIndex < 128 ? ucIndex : 127] & 0xFFFFFF;
    }

    uint8_t GetNearestPaletteIndex(uint32_t uiColor)
    {
        const int iRed = Red(uiColor);
        const int iGreen = Green(uiColor);
        const int iBlue = Blue(uiColor);
        unsigned int uiBest = 0;
        // A negative distance means that no entry has been measured yet, so entry 0 is always
        // taken first.
        int          iBestDistance = -1;
        for (unsigned int i = 0; i < NEAREST_SEARCH_ENTRIES; i++)
        {
            const int iDeltaRed = Red(g_uiPalette[i]) - iRed;
            const int iDeltaGreen = Green(g_uiPalette[i]) - iGreen;
            const int iDeltaBlue = Blue(g_uiPalette[i]) - iBlue;
            // The squared distance orders entries just as the true distance would, without a
            // square root. Its maximum, 3 * 255 * 255 = 195075, fits easily in an int.
            const int iDistance = iDeltaGreen * iDeltaGreen + iDeltaRed * iDeltaRed + iDeltaBlue * iDeltaBlue;
            // The strict comparison keeps the earlier entry on a tie.
            if (iBestDistance < 0 || iDistance < iBestDistance)
            {
                uiBest = i;
                iBestDistance = iDistance;
            }
        }
        return static_cast<uint8_t>(uiBest);
    }

    // The two forms agree from the start, so neither is stale: index 0 reads as colour 0, and the
    // nearest entry to colour 0 is index 0.
    CPaletteColors::CPaletteColors() : m_uiRGBColors{0, 0, 0, 0}, m_ucPaletteColors{0, 0, 0, 0}, m_bPaletteStale(false), m_bRGBStale(false) {}

    void CPaletteColors::SetRGBColors(uint32_t uiColor0, uint32_t uiColor1, uint32_t uiColor2, uint32_t uiColor3)
    {
        // Compare with the colours as they read now, not with words the
        // palette has since replaced.
        UpdateRGBFromPalette();
        const uint32_t uiColors[4] = {uiColor0, uiColor1, uiColor2, uiColor3};
        // The top byte counts as a difference. With index 127 set, the colour reads as 0; storing
        // 0 changes nothing and keeps 127, but storing 0xFF000000 marks the palette stale and the
        // next index read gives 0.
        if (StoreIfChanged(m_uiRGBColors, uiColors))
            MarkRGBChanged();
    }

    void CPaletteColors::SetPaletteColors(uint8_t ucIndex0, uint8_t ucIndex1, uint8_t ucIndex2, uint8_t ucIndex3)
    {
        // Indices left over from before an RGB change would make the comparison below meaningless,
        // so they are worked out first.
        UpdatePaletteFromRGB();
        const uint8_t ucIndices[4] = {ucIndex0, ucIndex1, ucIndex2, ucIndex3};
        if (StoreIfChanged(m_ucPaletteColors, ucIndices))
            MarkPaletteChanged();
    }

    void CPaletteColors::SetRGBColor(unsigned int uiSlot, uint32_t uiColor)
    {
        // Needed even though one slot is written: MarkRGBChanged declares all four words current,
        // so the other three must not still be waiting for conversion from the palette.
        UpdateRGBFromPalette();
        uint32_t& uiStored = m_uiRGBColors[ClampSlot(uiSlot)];
        if (uiStored == uiColor)
            return;
        uiStored = uiColor;
        MarkRGBChanged();
    }

    void CPaletteColors::SetPaletteColor(unsigned int uiSlot, uint8_t ucIndex)
    {
        UpdatePaletteFromRGB();
        uint8_t& ucStored = m_ucPaletteColors[ClampSlot(uiSlot)];
        // Setting the index that a colour already maps to keeps its exact RGB word: 0xF0F0F0 maps
        // to index 1, so setting 1 leaves it alone instead of turning it into 0xF5F5F5.
        if (ucStored == ucIndex)
            return;
        ucStored = ucIndex;
        MarkPaletteChanged();
    }

    uint32_t CPaletteColors::GetRGBColor(unsigned int uiSlot)
    {
        UpdateRGBFromPalette();
        return m_uiRGBColors[ClampSlot(uiSlot)];
    }

    uint8_t CPaletteColors::GetPaletteColor(unsigned int uiSlot)
    {
        UpdatePaletteFromRGB();
        return m_ucPaletteColors[ClampSlot(uiSlot)];
    }

    unsigned int CPaletteColors::GetNumColorsUsed()
    {
        UpdateRGBFromPalette();
        unsigned int uiUsed = 4;
        // Counts down from the last slot and stops at the first non-zero word, so gaps count as
        // used: {0xFF0000, 0, 0x00FF00, 0} gives 3. Four zeros still give 1. Colours set as
        // palette index 0 or 127 read as 0 and count as unused at the end.
        while (uiUsed > 1 && m_uiRGBColors[uiUsed - 1] == 0)
            uiUsed--;
        return uiUsed;
    }

    void CPaletteColors::UpdateRGBFromPalette()
    {
        if (!m_bRGBStale)
            return;
        m_bRGBStale = false;
        for (unsigned int i = 0; i < 4; i++)
            m_uiRGBColors[i] = GetPaletteRGB(m_ucPaletteColors[i]);
    }

    void CPaletteColors::UpdatePaletteFromRGB()
    {
        if (!m_bPaletteStale)
            return;
        // Clearing the flag here means that later reads return the stored indices without
        // repeating four searches of 127 entries.
        m_bPaletteStale = false;
        for (unsigned int i = 0; i < 4; i++)
            m_ucPaletteColors[i] = GetNearestPaletteIndex(m_uiRGBColors[i]);
    }

    void CPaletteColors::MarkRGBChanged()
    {
        // Both flags are written together so that they are never both set; if they were, each form
        // would be rebuilt from an outdated other one.
        m_bPaletteStale = true;
        m_bRGBStale = false;
    }

    void CPaletteColors::MarkPaletteChanged()
    {
        // From here the indices are the source, and the next RGB read overwrites all four words,
        // including any top bytes they held.
        m_bRGBStale = true;
        m_bPaletteStale = false;
    }
}
