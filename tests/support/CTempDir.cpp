/*
 * Creates a uniquely named directory and deletes its whole tree in the destructor with two nftw
 * walks. If the creation fails, m_strPath stays empty and the destructor touches nothing. The file
 * helpers resolve their relative names through Path.
 */
#include "CTempDir.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ftw.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

CTempDir::CTempDir(const std::string& strParent)
{
    const char* szBase = getenv("TMPDIR");
    const std::string strBase = !strParent.empty() ? strParent : szBase && *szBase ? szBase : "/tmp";
    std::string       strTemplate = strBase + "/kvxtest.XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable, zero-terminated copy.
    std::vector<char> buffer(strTemplate.begin(), strTemplate.end());
    buffer.push_back(0);
    if (mkdtemp(buffer.data()))
        m_strPath = buffer.data();
}

CTempDir::~CTempDir()
{
    if (m_strPath.empty())
        return;
    // Make everything removable again, then remove depth first.
    nftw(m_strPath.c_str(), [](const char* szPath, const struct stat* pStat, int iType, FTW*) {
             // Deleting an entry needs write and search permission on its directory; one that a
             // test set to 0555 becomes 0755 here. FTW_PHYS keeps both walks from following
             // symbolic links out of the tree.
             if (iType == FTW_D || iType == FTW_DP)
                 chmod(szPath, pStat->st_mode | S_IRWXU);
             return 0;
         }, 16, FTW_PHYS);
    nftw(m_strPath.c_str(), [](const char* szPath, const struct stat*, int, FTW*) {
             // The result is ignored and 0 returned, so one entry that cannot be removed does not
             // stop the walk.
             remove(szPath);
             return 0;
         }, 16,
         FTW_DEPTH | FTW_PHYS);
}

std::string CTempDir::Path(const std::string& strRelative) const
{
    return m_strPath + "/" + strRelative;
}

bool CTempDir::WriteFile(const std::string& strRelative, const std::string& strContent) const
{
    std::ofstream file(Path(strRelative), std::ios::binary | std::ios::trunc);
    file << strContent;
    return static_cast<bool>(file);
}

bool CTempDir::MakeDirectory(const std::string& strRelative) const
{
    // Creates one level only; a missing parent or an existing entry gives false.
    return mkdir(Path(strRelative).c_str(), 0755) == 0;
}

bool CTempDir::CopyFile(const std::string& strFrom, const std::string& strRelative, bool bExecutable) const
{
    std::ifstream in(strFrom, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream content;
    content << in.rdbuf();
    if (!WriteFile(strRelative, content.str()))
        return false;
    // chmod is not subject to the umask, so the copy gets exactly 0755.
    return !bExecutable || chmod(Path(strRelative).c_str(), 0755) == 0;
}

std::string ReadFileText(const std::string& strPath)
{
    std::ifstream in(strPath, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}
