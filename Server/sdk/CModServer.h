// CModServer: the operations of the game mod's server object that the core
// calls, in the order of their slots in the object's table. The order is the
// binary contract with a separately built mod: never reorder, insert or
// remove an operation.
#pragma once

#include <cstdint>

class CServerInterface;

// Size of the zero-filled buffer the core passes to GetStatusText.
constexpr int KVX_STATUS_TEXT_SIZE = 80;

// The status text's attribute markers: a byte from the first to the last
// sets the colour of the next character on the bar and takes no column.
constexpr uint8_t KVX_STATUS_MARK_WHITE_BOLD = 0x80;
constexpr uint8_t KVX_STATUS_MARK_WHITE = 0x81;
constexpr uint8_t KVX_STATUS_MARK_RED = 0x82;
constexpr uint8_t KVX_STATUS_MARK_GREEN = 0x83;
constexpr uint8_t KVX_STATUS_MARK_BLUE = 0x84;
constexpr uint8_t KVX_STATUS_MARK_RED_BOLD = 0x85;
constexpr uint8_t KVX_STATUS_MARK_GREEN_BOLD = 0x86;
constexpr uint8_t KVX_STATUS_MARK_BLUE_BOLD = 0x87;

constexpr bool IsStatusMarker(uint8_t ucByte)
{
    return ucByte >= KVX_STATUS_MARK_WHITE_BOLD && ucByte <= KVX_STATUS_MARK_BLUE_BOLD;
}

class CModServer
{
public:
    // Slot 1: once, right after "InitServer".
    virtual void Initialize(CServerInterface* pServer) = 0;
    // Slot 2: once, with the command line exactly as the core received it.
    // False makes the core call Shutdown, unload the mod and fail.
    virtual bool Startup(int iArgumentCount, char* szArguments[]) = 0;
    // Slot 3: after a refused Startup and when the mod is unloaded.
    virtual void Shutdown() = 0;
    // Slot 4: once per main-loop frame.
    virtual void Pulse() = 0;
    // Slot 5: one line of operator input the console did not handle itself,
    // as zero-terminated UTF-8.
    virtual void HandleCommand(const char* szCommand) = 0;
    // Slot 6: fills the status bar text; bytes 0x80-0x87 are attribute
    // markers (KVX_STATUS_MARK_ above).
    virtual void GetStatusText(char* szBuffer, int iBufferSize) = 0;
    // Slot 7: true ends the main loop.
    virtual bool IsFinished() = 0;
    // Slot 8: true ends the idle sleep early.
    virtual bool HasPendingWork() = 0;
    // Slot 9: preset to 20, 40 and 0: minimum and maximum sleep in
    // milliseconds and the frame-rate limit (0 for none).
    virtual void GetSleepTimes(int32_t* piSleepMin, int32_t* piSleepMax, int32_t* piFrameRate) = 0;

protected:
    // The core never destroys the object through this table.
    ~CModServer() = default;
};
