// The one mod's directory below the server's base directory. The mod
// library, its settings, the detached server's log and the crash dumps all
// live there.
#pragma once

constexpr const char KVX_MOD_DIRECTORY[] = "mods/deathmatch";
