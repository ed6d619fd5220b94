// A fresh directory for one test, removed with everything in it when the
// object goes away.
#pragma once

#include <string>

class CTempDir
{
public:
    // In $TMPDIR (else /tmp), or in strParent when it is given.
    explicit CTempDir(const std::string& strParent = "");
    ~CTempDir();
    CTempDir(const CTempDir&) = delete;
    CTempDir& operator=(const CTempDir&) = delete;

    const std::string& GetPath() const { return m_strPath; }
    // GetPath() + "/" + strRelative
    std::string        Path(const std::string& strRelative) const;

    // Helpers for laying out a fixture; each answers whether it worked.
    bool               WriteFile(const std::string& strRelative, const std::string& strContent) const;
    bool               MakeDirectory(const std::string& strRelative) const;
    bool               CopyFile(const std::string& strFrom, const std::string& strRelative, bool bExecutable = false) const;

private:
    std::string m_strPath;
};

// The whole content of a file, or empty if it cannot be read.
std::string ReadFileText(const std::string& strPath);
