// Where a console command's output goes: to the server's console always,
// and into the answer for the remote console when the command came from
// there. Handlers print through the object they are given.
//
//     SString strAnswer;
//     CCommandOutput output(pServer, &strAnswer);   // null: the console only
//     output.Print("Map: %s\n", szMap);
#pragma once

#include "SString.h"

class CServerInterface;

class CCommandOutput
{
public:
    CCommandOutput(CServerInterface* pServer, SString* pAnswer) : m_pServer(pServer), m_pAnswer(pAnswer) {}

    void Print(const char* szFormat, ...) __attribute__((format(printf, 2, 3)));

private:
    CServerInterface* m_pServer;
    SString*          m_pAnswer;
};
