// The mod's own version, as query tools show it: in the info answer's
// version field and in the "version" rule. It belongs to the mod and is
// kept apart from the server's.
#pragma once

constexpr char DEATHMATCH_VERSION[] = "1.5.9";
