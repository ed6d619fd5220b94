// Version numbers of this build of the core.
#pragma once

constexpr int KVX_VERSION_MAJOR = 1;
constexpr int KVX_VERSION_MINOR = 5;
constexpr int KVX_VERSION_MAINTENANCE = 9;
constexpr int KVX_VERSION_TYPE = 1;
constexpr int KVX_VERSION_BUILD = 21050;
constexpr int KVX_VERSION_REVISION = 0;
