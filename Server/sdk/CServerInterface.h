// CServerInterface: the operations through which the mod calls back into the
// core, in slot order. The mod receives it in CModServer::Initialize. The
// slot order is the binary contract with a separately built mod; the table
// has no destructor entry. Operations added later are appended, so that a
// mod built against an older header still finds its slots.
#pragma once

#include "SString.h"

class CModManager;

class CServerInterface
{
public:
    // Slot 1: the result of the network module's "InitNetServerInterface".
    virtual void*        GetNetworkInterface() = 0;
    // Slot 2: the mod manager.
    virtual CModManager* GetModManager() = 0;
    // Slot 3: the result of the XML module's "InitXMLInterface".
    virtual void*        GetXMLInterface() = 0;
    // Slot 4: the base directory followed by "/mods/deathmatch".
    virtual const char*  GetModDirectory() = 0;
    // Slot 5: szRelative joined to the base directory, separators conformed;
    // null is taken as the empty text.
    virtual SString      MakeAbsolutePath(const char* szRelative) = 0;
    // Slot 6: formatted print into the console; nothing in silent mode.
    virtual void         Printf(const char* szFormat, ...) __attribute__((format(printf, 2, 3))) = 0;
    // Slot 7: true once the operator or the mod asked the server to end.
    virtual bool         IsRequestingExit() = 0;
    // Slot 8: empties the console's input line; false when it was empty.
    virtual bool         ClearInput() = 0;
    // Slot 9: echoes the typed line into the log and empties the input line;
    // false when it was empty.
    virtual bool         FlushInput() = 0;
    // Slot 10: in a fleet, the address of the node this game server runs on
    // (the orchestrator's GameServer, status.address), read at the first
    // start; empty outside a fleet or when it could not be read.
    virtual const char*  GetFleetAddress() = 0;
    // Slot 11: the node's port of the GameServer's port named szName
    // (status.ports); 0 when there is none (outside a fleet, a name not in
    // the GameServer, or it could not be read).
    virtual unsigned int GetFleetPort(const char* szName) = 0;

protected:
    ~CServerInterface() = default;
};
