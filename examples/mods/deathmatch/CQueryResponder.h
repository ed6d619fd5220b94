// CQueryResponder answers the game-server query protocol that server
// browsers and monitoring tools speak over UDP (info, players, rules), one
// datagram at a time. A request must first earn a challenge: a value derived
// from the sender's address and port, a secret drawn at start-up and a 30-s
// time window, so that a forged sender only ever gets the 9-byte challenge
// answer (never more than it sent) and nothing is kept per client.
//
//     CQueryResponder responder;
//     int iReply = responder.HandleDatagram(data, iLength, from, GetTickCount64(), info, reply, sizeof(reply));
//     if (iReply > 0)
//         pNet->SendTo(iSocket, reply, iReply, &from);
#pragma once

#include "CNetServerInterface.h"
#include "SString.h"

#include <cstdint>
#include <utility>
#include <vector>

// What the info, players and rules answers tell about the server.
struct SQueryServerInfo
{
    SString  strName;
    SString  strMap;
    SString  strGame;
    int      iPlayers = 0;
    int      iMaxPlayers = 0;
    bool     bPassword = false;
    uint16_t usPort = 0;
    std::vector<std::pair<SString, SString>> rules;
};

// The answers by the request they answer, and the dropped datagrams by why.
enum class EQueryKind
{
    Info,
    Players,
    Rules,
    Challenge,
    Count,
};
enum class EDropReason
{
    Short,       // shorter than the smallest request
    Oversized,   // longer than MAX_REQUEST_SIZE
    Malformed,   // a known request with a wrong header, length or text
    Unknown,     // a request type this server does not answer
    Count,
};

class CQueryResponder
{
public:
    // Largest datagram payload an answer may take: no split packets needed.
    static constexpr int MAX_REPLY_SIZE = 1400;
    // Longest request accepted; the longest proper one (info with its
    // challenge) has 29 bytes.
    static constexpr int MAX_REQUEST_SIZE = 64;
    static constexpr uint64_t CHALLENGE_WINDOW_MS = 30000;

    // Draws the secret from the system's random source.
    CQueryResponder();
    // A given secret, for checks that need to know the challenges.
    explicit CQueryResponder(const std::vector<uint8_t>& secret);

    // The answer to one datagram of iLength bytes (the real length, which may
    // exceed the bytes at pData when it was cut short) written to pReply;
    // answers its length, or 0 for no answer at all.
    int HandleDatagram(const uint8_t* pData, int iLength, const SNetAddress& from, uint64_t ullNowMs, const SQueryServerInfo& info,
                       uint8_t* pReply, int iReplySize);

    // The challenge that from must send back in the window of ullNowMs.
    int32_t GetChallenge(const SNetAddress& from, uint64_t ullNowMs) const;

    uint64_t GetAnsweredCount() const { return m_ullAnswered; }     // info, players and rules answers
    uint64_t GetChallengedCount() const { return m_ullChallenged; } // challenge answers
    uint64_t GetDroppedCount() const { return m_ullDropped; }       // malformed, too short, too long or unknown
    uint64_t GetAnsweredCount(EQueryKind eKind) const { return m_Answered[static_cast<size_t>(eKind)]; }
    uint64_t GetDroppedCount(EDropReason eReason) const { return m_Dropped[static_cast<size_t>(eReason)]; }

private:
    int32_t ChallengeOfWindow(const SNetAddress& from, uint64_t ullWindow) const;
    bool    IsValidChallenge(const SNetAddress& from, int32_t iChallenge, uint64_t ullNowMs) const;
    int     Drop(EDropReason eReason);

    std::vector<uint8_t> m_Secret;
    uint64_t             m_ullAnswered = 0;
    uint64_t             m_ullChallenged = 0;
    uint64_t             m_ullDropped = 0;
    uint64_t             m_Answered[static_cast<size_t>(EQueryKind::Count)] = {};
    uint64_t             m_Dropped[static_cast<size_t>(EDropReason::Count)] = {};
};
