// The deathmatch mod's settings loader against any settings file, read
// through the XML module as the server reads it: a file is either taken,
// with every value within what the settings allow, or refused with one
// short line.
#include "SServerSettings.h"
#include "CXMLModule.h"
#include "SharedUtil.Assert.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{
    // A directory of its own for the whole run, holding the one file.
    struct SModDirectory
    {
        SModDirectory()
        {
            char szTemplate[] = "/tmp/kvxfuzz.XXXXXX";
            KVX_ASSERT(mkdtemp(szTemplate) != nullptr);
            strDirectory = szTemplate;
            strFile = strDirectory + "/kvxserver.conf";
            module.SetModDirectory(strDirectory.c_str());
        }
        ~SModDirectory()
        {
            remove(strFile.c_str());
            remove(strDirectory.c_str());
        }
        std::string strDirectory;
        std::string strFile;
        CXMLModule  module;
    };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uiSize)
{
    static SModDirectory dir;
    FILE*                pFile = fopen(dir.strFile.c_str(), "wb");
    KVX_ASSERT(pFile != nullptr);
    KVX_ASSERT(fwrite(pData, 1, uiSize, pFile) == uiSize);
    KVX_ASSERT(fclose(pFile) == 0);

    char            szProgram[] = "deathmatch";
    char*           argv[] = { szProgram, nullptr };
    SServerSettings settings;
    SString         strError;
    if (!settings.Load(&dir.module, 1, argv, strError))
    {
        // One line, and short whatever the file held.
        KVX_ASSERT(!strError.empty() && strError.find('\n') == std::string::npos);
        KVX_ASSERT(strError.size() < 512);
        return 0;
    }
    SString strCheck;
    KVX_ASSERT(CheckSettingText(settings.strServerName, "name", false, strCheck));
    KVX_ASSERT(CheckSettingText(settings.strMapName, "map", false, strCheck));
    KVX_ASSERT(CheckSettingText(settings.strPassword, "password", true, strCheck));
    KVX_ASSERT(CheckSettingText(settings.strAddress, "address", true, strCheck));
    KVX_ASSERT(settings.usPort >= 1);
    KVX_ASSERT(settings.iMaxPlayers >= 1 && settings.iMaxPlayers <= 255);
    return 0;
}
