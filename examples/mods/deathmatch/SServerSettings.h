// The deathmatch server's settings: read from its XML configuration file
// ("kvxserver.conf" in the mod directory unless "--config" names another
// one), then overridden by "--ip", "--port", "--maxplayers", "--rconport"
// and "--rconpasswordfile" (the remote console's password, the first line
// of that file) from the command line; "--portpolicy" says how a fleet maps
// the game port. Every refusal comes with one line that says what to fix. A
// setting element or an option that neither the mod nor the core knows is
// taken for a misspelling: it is passed over with a warning that names the
// one probably meant.
//
//     SServerSettings settings;
//     SString strError;
//     if (!settings.Load(pXML, argc, argv, strError))
//         pServer->Printf("ERROR: %s\n", strError.c_str());
#pragma once

#include "SString.h"

#include <cstdint>
#include <vector>

class CXMLInterface;

// Texts the mod accepts for the server name, the map and the password.
constexpr int KVX_MAX_SETTING_TEXT = 63;

struct SServerSettings
{
    SString  strConfigFile = "kvxserver.conf";   // relative to the mod directory
    SString  strServerName = "KVX Deathmatch Server";
    SString  strAddress;                          // empty: every address
    uint16_t usPort = 22500;
    int      iMaxPlayers = 32;
    SString  strMapName = "arena";
    SString  strPassword;
    uint16_t usRconPort = 0;                      // the remote console's TCP port; 0: the same number as usPort
    SString  strRconPassword;                     // empty: no remote console
    // Filled by Load: one line each, without "WARNING: ", e.g.
    // "kvxserver.conf:9: unknown setting <serverprot> (did you mean <serverport>?)".
    std::vector<SString> warnings;
    // In a fleet, how the orchestrator maps the game port ("--portpolicy",
    // as the Fleet's portPolicy): Dynamic keeps usPort inside the container
    // and advertises the node's port; Passthrough listens on the node's port.
    bool     bFleetPassthrough = false;

    // Reads the command line (the mod's options; others are passed over),
    // then the configuration file through pXML, then applies the overrides.
    bool Load(CXMLInterface* pXML, int iArgumentCount, char* szArguments[], SString& strError);
};

// Strict decimal numbers for the settings: digits only (blanks around them
// allowed), within iMin..iMax. False with a message naming szWhat.
bool ParseSettingNumber(const SString& strText, const char* szWhat, int iMin, int iMax, int& iValue, SString& strError);
// A name, map or password: at most KVX_MAX_SETTING_TEXT bytes of UTF-8, no
// control characters (bEmptyAllowed for the password and the address).
bool CheckSettingText(const SString& strText, const char* szWhat, bool bEmptyAllowed, SString& strError);
// The name in candidates that szName is most likely a misspelling of: the
// one closest in edits (a changed, added, dropped or swapped character),
// when it is the only one that close and the edits are few for the length.
// Empty when none is.
SString ClosestName(const SString& strName, const std::vector<SString>& candidates);
// A value as error messages quote it: at most 40 characters in quotes, then
// "..." and the length in bytes; control characters shown as "?".
SString QuoteSettingValue(const SString& strValue);
