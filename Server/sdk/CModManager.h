// CModManager: what the mod can ask of the core's mod manager, reached
// through CServerInterface::GetModManager. The slot order is the binary
// contract with a separately built mod.
#pragma once

#include "SString.h"

class CModManager
{
public:
    // Slot 1: answers 0 with no other effect.
    virtual void* Reserved() = 0;
    // Slot 2: the server's base directory.
    virtual const char* GetBaseDirectory() = 0;
    // Slot 3: the mod's directory.
    virtual const char* GetModDirectory() = 0;
    // Slot 4: the mod directory, "/" and szRelative; separators are not touched.
    virtual SString MakeModPath(const char* szRelative) = 0;
    // Slots 5 and 6: the process exit code used when the server ends normally.
    virtual void SetExitCode(int iExitCode) = 0;
    virtual int  GetExitCode() = 0;
    // Slots 7 and 8: complete and deleting destructor.
    virtual ~CModManager() = default;
};
