// The four colours of one object, each known both as an RGB colour word and
// as an index into a fixed 128-entry palette. Either form can be set; the
// other is worked out on the next read (the index by nearest-colour search),
// so a run of changes to one form costs no conversions.
//
// Colour words hold blue in bits 0-7, green in 8-15 and red in 16-23; the top
// byte is kept and compared but never looked at by the palette search.
#pragma once

#include <cstdint>

namespace SharedUtil
{
    // The palette entry as a colour word with a zero top byte; indices 128-255
    // read entry 127 (black, fully transparent).
    uint32_t GetPaletteRGB(uint8_t ucIndex);

    // The palette index (0-126) nearest to the colour's red, green and blue;
    // on equal distance the lower index wins.
    uint8_t GetNearestPaletteIndex(uint32_t uiColor);

    // Slot numbers above 3 mean slot 3.
    class CPaletteColors
    {
    public:
        CPaletteColors();

        void SetRGBColors(uint32_t uiColor0, uint32_t uiColor1, uint32_t uiColor2, uint32_t uiColor3);
        void SetPaletteColors(uint8_t ucIndex0, uint8_t ucIndex1, uint8_t ucIndex2, uint8_t ucIndex3);
        void SetRGBColor(unsigned int uiSlot, uint32_t uiColor);
        void SetPaletteColor(unsigned int uiSlot, uint8_t ucIndex);

        uint32_t GetRGBColor(unsigned int uiSlot);
        uint8_t  GetPaletteColor(unsigned int uiSlot);

        // 1 to 4: the slots up to and including the last one whose colour is not 0.
        unsigned int GetNumColorsUsed();

        void UpdateRGBFromPalette();
        void UpdatePaletteFromRGB();

        // For callers that changed the colours behind the setters' back.
        void MarkRGBChanged();
        void MarkPaletteChanged();

    private:
        uint32_t m_uiRGBColors[4];
        uint8_t  m_ucPaletteColors[4];
        // At most one is set: which form is out of date.
        bool m_bPaletteStale;
        bool m_bRGBStale;
    };
}
