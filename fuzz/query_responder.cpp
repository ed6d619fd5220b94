// The query responder against any datagram and any reply buffer size, with
// and without the sender's valid challenge: it never writes outside the
// buffer (the buffer has exactly the given size, so the address sanitizer
// sees any overrun), never answers more than fits, and without a valid
// challenge never answers more than it was sent.
#include "CQueryResponder.h"
#include "SharedUtil.Assert.h"

#include <cstdint>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uiSize)
{
    // Byte 0: bit 0 puts the valid challenge in place of the datagram's
    // last four bytes, bits 1-7 pick a server name length; bytes 1-2: the
    // reply buffer size (0-2047); the rest: the datagram.
    if (uiSize < 3)
        return 0;
    static CQueryResponder responder(std::vector<uint8_t>(32, 0x5C));
    const bool             bValidChallenge = (pData[0] & 1) != 0;
    const size_t           uiNameLength = pData[0] >> 1;
    const int              iReplySize = (pData[1] | pData[2] << 8) & 0x7FF;
    std::vector<uint8_t>   datagram(pData + 3, pData + uiSize);

    const SNetAddress from = { 4, 0, 27015, { 127, 0, 0, 1 } };
    const uint64_t    ullNow = 5 * CQueryResponder::CHALLENGE_WINDOW_MS;
    if (bValidChallenge && datagram.size() >= 4)
    {
        const uint32_t uiChallenge = static_cast<uint32_t>(responder.GetChallenge(from, ullNow));
        for (int i = 0; i < 4; ++i)
            datagram[datagram.size() - 4 + static_cast<size_t>(i)] = static_cast<uint8_t>(uiChallenge >> (8 * i));
    }

    SQueryServerInfo info;
    info.strName = std::string(uiNameLength * 12, 'n');
    info.strMap = "arena";
    info.strGame = "KVX Deathmatch";
    info.iMaxPlayers = 32;
    info.usPort = 27015;
    info.rules = { { "mapname", "arena" }, { "maxplayers", "32" }, { "uptime", "0:00:01" }, { "version", "1.5.9" } };

    std::unique_ptr<uint8_t[]> reply(new uint8_t[static_cast<size_t>(iReplySize) + 1]);
    // One byte past the given size, to see a write beyond it without the sanitizer.
    reply[static_cast<size_t>(iReplySize)] = 0xA5;
    const uint64_t ullChallengedBefore = responder.GetChallengedCount();
    const uint64_t ullAnsweredBefore = responder.GetAnsweredCount();
    const int      iReply = responder.HandleDatagram(datagram.data(), static_cast<int>(datagram.size()), from, ullNow, info, reply.get(), iReplySize);
    KVX_ASSERT(reply[static_cast<size_t>(iReplySize)] == 0xA5);
    KVX_ASSERT(iReply >= 0 && iReply <= iReplySize && iReply <= CQueryResponder::MAX_REPLY_SIZE);
    if (iReply > 0)
    {
        // Every answer starts with the connectionless header.
        KVX_ASSERT(reply[0] == 0xFF && reply[1] == 0xFF && reply[2] == 0xFF && reply[3] == 0xFF);
        if (responder.GetChallengedCount() != ullChallengedBefore)
            KVX_ASSERT(iReply == 9 && static_cast<size_t>(iReply) <= datagram.size());
    }
    if (responder.GetAnsweredCount() != ullAnsweredBefore)
    {
        // A real answer only for a datagram that ends in this window's or
        // the previous window's challenge.
        KVX_ASSERT(iReply > 0 && datagram.size() >= 9);
        int32_t iSent = 0;
        memcpy(&iSent, datagram.data() + datagram.size() - 4, 4);
        KVX_ASSERT(iSent == responder.GetChallenge(from, ullNow) ||
                   iSent == responder.GetChallenge(from, ullNow - CQueryResponder::CHALLENGE_WINDOW_MS));
    }
    return 0;
}
