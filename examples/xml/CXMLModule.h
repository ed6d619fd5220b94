// CXMLModule is the XML module's CXMLInterface: it loads and creates XML
// files below the mod directory it was given and owns every file it handed
// out until the mod closes it or the module is unloaded.
#pragma once

#include "CXMLDocument.h"
#include "CXMLInterface.h"

#include <memory>
#include <string>
#include <vector>

class CXMLModule final : public CXMLInterface
{
public:
    // Called by "InitXMLInterface" at the start of every run.
    void SetModDirectory(const char* szModDirectory);

    CXMLFile*   LoadFile(const char* szPath, char* szError, int iErrorSize) override;
    CXMLFile*   CreateFile(const char* szPath, char* szError, int iErrorSize) override;
    void        CloseFile(CXMLFile* pFile) override;
    const char* GetModDirectory() override;

private:
    // Answers whether the path can be used; otherwise the reason is in szError.
    bool Resolve(const char* szPath, bool bMayBeMissing, std::string& strResolved, char* szError, int iErrorSize);

    std::string                                m_strModDirectory;       // as given
    std::string                                m_strRealModDirectory;   // links resolved; empty when it does not exist
    std::vector<std::unique_ptr<CXMLDocument>> m_Files;
};
