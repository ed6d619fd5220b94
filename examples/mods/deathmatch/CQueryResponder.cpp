/*
 * Turns one request datagram into a challenge, an answer or a counted drop. HandleDatagram checks
 * length, header and type, then the challenge; a request without a current one gets a new one to
 * send back with its repeated request. Challenges are computed again at each check instead of
 * being stored, so only the counters change between calls. Answers are built in the caller's
 * buffer by a writer whose length of 0 means that the answer did not fit.
 */
#include "CQueryResponder.h"

#include "LittleEndian.h"
#include "ModVersion.h"
#include "SharedUtil.Hmac.h"

#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

namespace
{
    constexpr uint8_t REQUEST_INFO = 0x54;
    constexpr uint8_t REQUEST_PLAYERS = 0x55;
    constexpr uint8_t REQUEST_RULES = 0x56;
    constexpr uint8_t ANSWER_CHALLENGE = 0x41;
    constexpr uint8_t ANSWER_INFO = 0x49;
    constexpr uint8_t ANSWER_PLAYERS = 0x44;
    constexpr uint8_t ANSWER_RULES = 0x45;
    constexpr uint8_t PROTOCOL_VERSION = 17;
    const char        INFO_REQUEST_TEXT[] = "Source Engine Query";   // sent with its zero
    const char        FOLDER[] = "deathmatch";

    // Writes into a fixed buffer; once something does not fit, the whole
    // answer is given up rather than sent cut.
    class CPacketWriter
    {
    public:
        CPacketWriter(uint8_t* pBuffer, int iSize) : m_pBuffer(pBuffer), m_iSize(iSize) {}

        void Byte(uint8_t uc)
        {
            // With a size of 0 the buffer is never touched, so a null pointer is fine then.
            if (m_iLength < m_iSize)
                m_pBuffer[m_iLength++] = uc;
            else
                m_bFull = true;
        }
        void Bytes(const uint8_t* pBytes, int iCount)
        {
            for (int i = 0; i < iCount; ++i)
                Byte(pBytes[i]);
        }
        void Short(int16_t s)
        {
            uint8_t bytes[2];
            WriteLittleEndian16(static_cast<uint16_t>(s), bytes);
            Bytes(bytes, sizeof(bytes));
        }
        void Long(int32_t i)
        {
            uint8_t bytes[4];
            WriteLittleEndian32(static_cast<uint32_t>(i), bytes);
            Bytes(bytes, sizeof(bytes));
        }
        void Float(float f)
        {
            uint32_t ui;
            memcpy(&ui, &f, sizeof(ui));
            Long(static_cast<int32_t>(ui));
        }
        // A string ends at its first zero byte: the field cannot carry one.
        void String(const char* sz)
        {
            for (; *sz; ++sz)
                Byte(static_cast<uint8_t>(*sz));
            Byte(0);
        }
        // Keeps rules whole: true when the rule was written, otherwise the
        // answer is left as it was before it. An answer already given up
        // stays given up.
        bool Pair(const char* szName, const char* szValue)
        {
            // Without this check the rollback below would clear an overflow that an earlier field
            // caused, and a cut answer would pass as whole.
            if (m_bFull)
                return false;
            const int iMark = m_iLength;
            String(szName);
            String(szValue);
            if (!m_bFull)
                return true;
            // With 10 of 16 bytes used, the pair "ab" and "cdef" needs 3 + 5 = 8 bytes, so it
            // overflows and the length returns to 10. The bytes past the mark are leftovers that
            // Length does not count.
            m_iLength = iMark;
            m_bFull = false;
            return false;
        }
        int  Length() const { return m_bFull ? 0 : m_iLength; }
        // Only bytes already written can be changed.
        void Patch(int iAt, uint8_t uc)
        {
            if (iAt >= 0 && iAt < m_iLength)
                m_pBuffer[iAt] = uc;
        }

    private:
        uint8_t* m_pBuffer;
        int      m_iSize;
        int      m_iLength = 0;
        bool     m_bFull = false;
    };

    uint8_t ClampByte(int i)
    {
        // Clamps instead of letting the cast wrap: 300 is sent as 255, where a bare cast would
        // give 44.
        return static_cast<uint8_t>(i < 0 ? 0 : i > 255 ? 255 : i);
    }

    std::vector<uint8_t> RandomSecret()
    {
        std::vector<uint8_t> secret(32);
        size_t               uiDone = 0;
        while (uiDone < secret.size())
        {
            // getrandom may deliver fewer bytes than asked for, so each round asks for the rest,
            // behind what has already arrived.
            const ssize_t iGot = getrandom(secret.data() + uiDone, secret.size() - uiDone, 0);
            if (iGot <= 0)
                break;
            uiDone += static_cast<size_t>(iGot);
        }
        if (uiDone < secret.size())
        {
            // Without a random source the secret is at least not fixed.
            timespec now = {};
            clock_gettime(CLOCK_REALTIME, &now);
            const uint64_t ullMix[3] = { static_cast<uint64_t>(now.tv_sec), static_cast<uint64_t>(now.tv_nsec), static_cast<uint64_t>(getpid()) };
            memcpy(secret.data(), ullMix, sizeof(ullMix));
        }
        return secret;
    }
}

CQueryResponder::CQueryResponder() : m_Secret(RandomSecret())
{
}

CQueryResponder::CQueryResponder(const std::vector<uint8_t>& secret) : m_Secret(secret)
{
}

int CQueryResponder::HandleDatagram(const uint8_t* pData, int iLength, const SNetAddress& from, uint64_t ullNowMs, const SQueryServerInfo& info,
                                    uint8_t* pReply, int iReplySize)
{
    // Headers, types and lengths are checked before anything is answered.
    if (!pData || iLength < 9)
        return Drop(EDropReason::Short);
    // iLength is the datagram's real length, so one that was cut short on receipt is still judged
    // by its full size. The reads below rely on pData holding a datagram of up to MAX_REQUEST_SIZE
    // bytes completely.
    if (iLength > MAX_REQUEST_SIZE)
        return Drop(EDropReason::Oversized);
    if (ReadLittleEndianInt32(pData) != -1)
        return Drop(EDropReason::Malformed);
    const uint8_t ucType = pData[4];
    // sizeof counts the text's closing zero: 5 + 20 = 25 bytes, or 29 with a challenge behind it.
    const int     iInfoLength = 5 + static_cast<int>(sizeof(INFO_REQUEST_TEXT));
    int32_t       iChallenge = -1;
    if (ucType == REQUEST_INFO)
    {
        // The length tests come first, so that memcmp does not read past a shorter request. The
        // form without a challenge leaves iChallenge at -1 and so leads to a challenge answer.
        if ((iLength != iInfoLength && iLength != iInfoLength + 4) || memcmp(pData + 5, INFO_REQUEST_TEXT, sizeof(INFO_REQUEST_TEXT)) != 0)
            return Drop(EDropReason::Malformed);
        if (iLength == iInfoLength + 4)
            iChallenge = ReadLittleEndianInt32(pData + iInfoLength);
    }
    else if (ucType == REQUEST_PLAYERS || ucType == REQUEST_RULES)
    {
        // Four header bytes, the type and a four-byte challenge make exactly 9.
        if (iLength != 9)
            return Drop(EDropReason::Malformed);
        iChallenge = ReadLittleEndianInt32(pData + 5);
    }
    else
        return Drop(EDropReason::Unknown);

    // A missing or negative-sized buffer becomes one of size 0: the writer then gives up at its
    // first byte, and the request ends as a drop.
    if (!pReply || iReplySize < 0)
        iReplySize = 0;
    if (iReplySize > MAX_REPLY_SIZE)
        iReplySize = MAX_REPLY_SIZE;
    CPacketWriter writer(pReply, iReplySize);
    writer.Long(-1);
    // All three request kinds pass this gate, so no server data is written before the sender has
    // returned a current challenge.
    if (!IsValidChallenge(from, iChallenge, ullNowMs))
    {
        writer.Byte(ANSWER_CHALLENGE);
        writer.Long(GetChallenge(from, ullNowMs));
        if (writer.Length() == 0)
            return Drop(EDropReason::Malformed);
        // Challenges have their own total and stay out of m_ullAnswered, but share the m_Answered
        // array with the other kinds.
        ++m_ullChallenged;
        ++m_Answered[static_cast<size_t>(EQueryKind::Challenge)];
        return writer.Length();
    }

    if (ucType == REQUEST_INFO)
    {
        writer.Byte(ANSWER_INFO);
        writer.Byte(PROTOCOL_VERSION);
        writer.String(info.strName.c_str());
        writer.String(info.strMap.c_str());
        writer.String(FOLDER);
        writer.String(info.strGame.c_str());
        writer.Short(0);   // app id
        writer.Byte(ClampByte(info.iPlayers));
        writer.Byte(ClampByte(info.iMaxPlayers));
        writer.Byte(0);     // bots
        writer.Byte('d');   // dedicated
        writer.Byte('l');   // Linux
        writer.Byte(info.bPassword ? 1 : 0);
        writer.Byte(0);   // not secured
        writer.String(DEATHMATCH_VERSION);
        writer.Byte(0x80);   // the game port follows
        // The cast keeps the bit pattern, so ports above 32767 survive: 50000 is 0xC350 and goes
        // out as 0x50, 0xC3.
        writer.Short(static_cast<int16_t>(info.usPort));
    }
    else if (ucType == REQUEST_PLAYERS)
    {
        // This example keeps no player list of its own.
        writer.Byte(ANSWER_PLAYERS);
        writer.Byte(0);
    }
    else
    {
        writer.Byte(ANSWER_RULES);
        // The count sits behind the four header bytes and the type. It is written as 0 first and
        // patched once the number of rules that fit is known.
        const int iCountAt = 5;
        writer.Short(0);
        int iCount = 0;
        for (const auto& rule : info.rules)
        {
            // The first rule that does not fit ends the list, even if a later, shorter one would
            // fit. 0x7FFF is the most that a signed 16-bit count can hold.
            if (iCount == 0x7FFF || !writer.Pair(rule.first.c_str(), rule.second.c_str()))
                break;
            ++iCount;
        }
        if (writer.Length() > 0)
        {
            uint8_t count[2];
            WriteLittleEndian16(static_cast<uint16_t>(iCount), count);
            writer.Patch(iCountAt, count[0]);
            writer.Patch(iCountAt + 1, count[1]);
        }
    }
    // No room for the answer: the caller's buffer is too small for it.
    if (writer.Length() == 0)
        return Drop(EDropReason::Malformed);
    // Counted only now, when the answer is known to fit, so that no request counts as both
    // answered and dropped.
    ++m_ullAnswered;
    const EQueryKind eKind = ucType == REQUEST_INFO ? EQueryKind::Info : ucType == REQUEST_PLAYERS ? EQueryKind::Players : EQueryKind::Rules;
    ++m_Answered[static_cast<size_t>(eKind)];
    return writer.Length();
}

int32_t CQueryResponder::GetChallenge(const SNetAddress& from, uint64_t ullNowMs) const
{
    // Integer division numbers the windows: 29999 falls in window 0, 30000 in window 1.
    return ChallengeOfWindow(from, ullNowMs / CHALLENGE_WINDOW_MS);
}

// Keys an HMAC with the secret and takes the first four bytes of its 20 as the challenge.
// GetChallenge and IsValidChallenge both rely on it giving the same value for the same sender and
// window.
int32_t CQueryResponder::ChallengeOfWindow(const SNetAddress& from, uint64_t ullWindow) const
{
    // The message is the address in its fixed form and the window number,
    // byte by byte so that every build derives the same value.
    uint8_t message[1 + 16 + 2 + 8];
    // Layout: family at 0, address at 1 to 16, port at 17 and 18, window at 19 to 26, which fills
    // the 27 bytes. A byte left unset would make the challenge differ from call to call.
    message[0] = from.ucFamily;
    memcpy(message + 1, from.ucAddress, 16);
    WriteLittleEndian16(from.usPort, message + 17);
    WriteLittleEndian64(ullWindow, message + 19);
    unsigned char mac[20];
    SharedUtil::Sha1Hmac(m_Secret.data(), static_cast<uint32_t>(m_Secret.size()), message, sizeof(message), mac);
    const int32_t iChallenge = ReadLittleEndianInt32(mac);
    // -1 asks for a challenge, so it can never be one.
    return iChallenge == -1 ? 0x7FFFFFFF : iChallenge;
}

bool CQueryResponder::IsValidChallenge(const SNetAddress& from, int32_t iChallenge, uint64_t ullNowMs) const
{
    // ChallengeOfWindow never yields -1, so this answers early and spares two HMAC computations.
    if (iChallenge == -1)
        return false;
    const uint64_t ullWindow = ullNowMs / CHALLENGE_WINDOW_MS;
    // The previous window counts too, or a challenge given at 29999 would fail at 30000. One given
    // at 0 or at 29999 holds until 59999, so a client has between 30 and 60 s. The test for window
    // 0 keeps the subtraction from wrapping.
    return iChallenge == ChallengeOfWindow(from, ullWindow) || (ullWindow > 0 && iChallenge == ChallengeOfWindow(from, ullWindow - 1));
}

// Raises the total and the reason's own counter together, so that the reasons add up to the total.
// It returns the 0 that means no answer, which lets HandleDatagram count and leave in one
// statement.
int CQueryResponder::Drop(EDropReason eReason)
{
    ++m_ullDropped;
    ++m_Dropped[static_cast<size_t>(eReason)];
    return 0;
}
