// Integers as both of the mod's protocols carry them, least significant byte
// first: the query answers and the remote console's packets. Byte by byte,
// so that the machine's own order and alignment do not matter.
//
//     uint8_t bytes[4];
//     WriteLittleEndian32(0x01020304, bytes);   // 04 03 02 01
//     int32_t iValue = ReadLittleEndianInt32(bytes);
#pragma once

#include <cstdint>
#include <cstring>

inline int32_t ReadLittleEndianInt32(const void* pBytes)
{
    const uint8_t* p = static_cast<const uint8_t*>(pBytes);
    const uint32_t uiValue = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
                             static_cast<uint32_t>(p[3]) << 24;
    int32_t iValue;
    memcpy(&iValue, &uiValue, sizeof(iValue));
    return iValue;
}

inline void WriteLittleEndian16(uint16_t usValue, uint8_t* pOut)
{
    pOut[0] = static_cast<uint8_t>(usValue & 0xFF);
    pOut[1] = static_cast<uint8_t>(usValue >> 8);
}

inline void WriteLittleEndian32(uint32_t uiValue, uint8_t* pOut)
{
    for (int i = 0; i < 4; ++i)
        pOut[i] = static_cast<uint8_t>((uiValue >> (8 * i)) & 0xFF);
}

inline void WriteLittleEndian64(uint64_t ullValue, uint8_t* pOut)
{
    for (int i = 0; i < 8; ++i)
        pOut[i] = static_cast<uint8_t>((ullValue >> (8 * i)) & 0xFF);
}
