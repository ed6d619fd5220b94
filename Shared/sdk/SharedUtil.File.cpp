/*
 * Loads, saves, copies, renames and lists files through C streams and POSIX calls, turning
 * failures into return values. The signed-size loads share LoadFromStream and the saves and
 * appends share WriteWhole, while the std::nothrow load sizes its buffer from stat before it opens
 * the file. Saving, appending and copying can first create the parent directories; a failure there
 * only shows when the file is opened. No state is kept between calls.
 */
#include "SharedUtil.File.h"

#include "SharedUtil.Path.h"
#include "SharedUtil.Wildcard.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <dirent.h>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace SharedUtil
{
    FILE* File::Fopen(const char* szPath, const char* szMode) { return fopen(szPath, szMode); }
    int   File::Mkdir(const char* szPath, mode_t mode) { return mkdir(szPath, mode); }
    int   File::Chdir(const char* szPath) { return chdir(szPath); }
    int   File::Rmdir(const char* szPath) { return rmdir(szPath); }
    // remove() handles both files and empty directories, which is why FileDelete accepts either.
    int   File::Delete(const char* szPath) { return remove(szPath); }
    int   File::Rename(const char* szOldPath, const char* szNewPath) { return rename(szOldPath, szNewPath); }
}

namespace
{
    using namespace SharedUtil;

    // Compared with the size of the whole file, not with the part that is asked for.
    constexpr uint64_t      LOAD_LIMIT = 1073741824;     // 1 GiB, for the bounded load
    constexpr int64_t       LIST_LOAD_LIMIT = 999999999;
    constexpr size_t        COPY_CHUNK = 65536;
    constexpr mode_t        DIRECTORY_MODE = 0775;

    // Buffered writes reach the disk at the latest when the stream is
    // closed, so a full disk may only show there.
    bool CloseWritten(FILE* pFile)
    {
        return fclose(pFile) == 0;
    }

    bool WriteWhole(const SString& strFilename, const char* szMode, const void* pBuffer, unsigned int uiSize)
    {
        FILE* pFile = File::Fopen(strFilename.c_str(), szMode);
        if (!pFile)
            return false;
        // An empty write succeeds without touching pBuffer, which may then be NULL; opening the
        // file has already created it, or truncated it in "wb" mode.
        const bool bWritten = uiSize == 0 || fwrite(pBuffer, 1, uiSize, pFile) == uiSize;
        // The close stands first so that it also runs after a failed write; the other order would
        // skip it and leak the stream.
        return CloseWritten(pFile) && bWritten;
    }

    // The list-form load on an open stream; the caller closes it.
    bool LoadFromStream(FILE* pFile, std::vector<char>& buffer, int iMaxSize, int iOffset)
    {
        // A stream that cannot seek (a directory on some file systems) has no size to report.
        if (fseeko(pFile, 0, SEEK_END) != 0)
            return false;
        const int64_t iSize = ftello(pFile);
        if (iSize < 0)
            return false;
        // A negative offset never passes this test, because iSize is at least 0 here; it is
        // refused by the next one.
        if (iSize < iOffset)
            return true;
        if (iOffset < 0 || fseeko(pFile, iOffset, SEEK_SET) != 0)
            return false;
        const int64_t iRemaining = iSize - iOffset;
        if (iRemaining == 0)
            return true;
        // The limit applies to everything after the offset, whatever iMaxSize says. A file of
        // 2000000000 bytes is refused from offset 0 even for 10 bytes, but accepted from offset
        // 1500000000, where 500000000 remain.
        if (iRemaining > LIST_LOAD_LIMIT)
            return false;
        if (iMaxSize <= 0)
            return true;

        // Both values are positive by now, so the cast cannot wrap. With 100 bytes in the file,
        // offset 40 and iMaxSize 50, this is min(60, 50) = 50.
        const size_t uiCount = static_cast<size_t>(std::min<int64_t>(iRemaining, iMaxSize));
        try
        {
            buffer.resize(uiCount);
        }
        catch (const std::exception&)
        {
            return false;
        }
        // A short read is a failure, and the buffer then keeps its full uiCount size.
        return fread(buffer.data(), 1, uiCount, pFile) == uiCount;
    }

    // Device and inode together identify a file, so different spellings, hard links and symbolic
    // links are all recognised. A path that does not exist yet matches nothing.
    bool IsSameFile(const SString& strFirst, const SString& strSecond)
    {
        struct stat first, second;
        return stat(strFirst.c_str(), &first) == 0 && stat(strSecond.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
               first.st_ino == second.st_ino;
    }
}

namespace SharedUtil
{
    bool FileExists(const SString& strFilename)
    {
        struct stat info;
        return stat(strFilename.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
    }

    bool DirectoryExists(const SString& strPath)
    {
        struct stat info;
        return stat(strPath.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    }

    uint64_t FileSize(const SString& strFilename)
    {
        FILE* pFile = File::Fopen(strFilename.c_str(), "rb");
        if (!pFile)
            return 0;
        uint64_t uiSize = 0;
        if (fseeko(pFile, 0, SEEK_END) == 0)
        {
            const off_t iPosition = ftello(pFile);
            // ftello answers -1 on failure, which leaves the size at 0, the same answer as for an
            // empty file.
            if (iPosition > 0)
                uiSize = static_cast<uint64_t>(iPosition);
        }
        fclose(pFile);
        return uiSize;
    }

    bool FileLoad(std::nothrow_t, const SString& strFilename, SString& strBuffer, unsigned int uiMaxSize, unsigned int uiOffset)
    {
        strBuffer.clear();
        if (uiOffset > LOAD_LIMIT)
            return false;
        struct stat info;
        if (stat(strFilename.c_str(), &info) != 0)
            return false;
        const uint64_t uiSize = static_cast<uint64_t>(info.st_size);
        if (uiSize > LOAD_LIMIT)
            return false;
        // Nothing to read counts as success, and the file is not opened in this case.
        if (uiSize == 0 || uiOffset >= uiSize)
            return true;

        // With a size of 100, an offset of 30 and uiMaxSize 50 this is min(70, 50) = 50. The
        // subtraction cannot wrap because the offset is below the size here.
        const size_t uiCount = static_cast<size_t>(std::min<uint64_t>(uiSize - uiOffset, uiMaxSize));
        try
        {
            strBuffer.assign(uiCount, '\0');
        }
        catch (const std::exception&)
        {
            return false;
        }

        FILE* pFile = File::Fopen(strFilename.c_str(), "rb");
        if (!pFile)
            return false;
        // The count comes from the earlier stat, so a file that has shrunk since then reads short
        // and gives false.
        const bool bRead = fseeko(pFile, uiOffset, SEEK_SET) == 0 && fread(&strBuffer[0], 1, uiCount, pFile) == uiCount;
        fclose(pFile);
        return bRead;
    }

    bool FileLoad(const SString& strFilename, std::vector<char>& buffer, int iMaxSize, int iOffset)
    {
        buffer.clear();
        FILE* pFile = File::Fopen(strFilename.c_str(), "rb");
        if (!pFile)
            return false;
        // LoadFromStream has several early returns; opening and closing around it here covers them
        // all with one fclose.
        const bool bResult = LoadFromStream(pFile, buffer, iMaxSize, iOffset);
        fclose(pFile);
        return bResult;
    }

    bool FileLoad(const SString& strFilename, SString& strBuffer, int iMaxSize, int iOffset)
    {
        strBuffer.clear();
        std::vector<char> buffer;
        // The bytes go through a temporary vector, so strBuffer is filled only after a complete
        // read and stays empty on failure. For a moment the content is held twice.
        const bool        bResult = FileLoad(strFilename, buffer, iMaxSize, iOffset);
        if (bResult && !buffer.empty())
        {
            try
            {
                strBuffer.assign(buffer.data(), buffer.size());
            }
            catch (const std::exception&)
            {
                strBuffer.clear();
                return false;
            }
        }
        return bResult;
    }

    bool FileSave(const SString& strFilename, const void* pBuffer, unsigned int uiSize, bool bForceDirectory)
    {
        if (bForceDirectory)
            CreateParentDirectories(strFilename);
        return WriteWhole(strFilename, "wb", pBuffer, uiSize);
    }

    bool FileSave(const SString& strFilename, const SString& strBuffer, bool bForceDirectory)
    {
        return FileSave(strFilename, strBuffer.data(), static_cast<unsigned int>(strBuffer.size()), bForceDirectory);
    }

    bool FileAppend(const SString& strFilename, const SString& strBuffer, bool bForceDirectory)
    {
        if (bForceDirectory)
            CreateParentDirectories(strFilename);
        return FileAppend(strFilename, strBuffer.data(), static_cast<unsigned int>(strBuffer.size()));
    }

    bool FileAppend(const SString& strFilename, const void* pBuffer, unsigned int uiSize)
    {
        // Append mode places the data at the end of the file, so existing content is kept.
        return WriteWhole(strFilename, "ab", pBuffer, uiSize);
    }

    bool FileDelete(const SString& strFilename)
    {
        return File::Delete(strFilename.c_str()) == 0;
    }

    bool FileRename(const SString& strOldFilename, const SString& strNewFilename, int* pErrorCode)
    {
        if (File::Rename(strOldFilename.c_str(), strNewFilename.c_str()) == 0)
            return true;
        // errno has to be read before any other library call can overwrite it. On success
        // *pErrorCode is left as it was.
        if (pErrorCode)
            *pErrorCode = errno;
        return false;
    }

    bool FileCopy(const SString& strSrc, const SString& strDest, bool bForceDirectory)
    {
        if (bForceDirectory)
            CreateParentDirectories(strDest);
        // Opening the destination would truncate the source before a byte is read.
        if (IsSameFile(strSrc, strDest))
            return false;

        // Allocated before either file is opened, so that this failure has nothing to close; the
        // std::nothrow form gives NULL instead of throwing.
        std::unique_ptr<char[]> chunk(new (std::nothrow) char[COPY_CHUNK]);
        if (!chunk)
            return false;
        FILE* pSrc = File::Fopen(strSrc.c_str(), "rb");
        if (!pSrc)
            return false;
        // Opened only after the source has been, so a missing source leaves an existing
        // destination untouched.
        FILE* pDest = File::Fopen(strDest.c_str(), "wb");
        if (!pDest)
        {
            fclose(pSrc);
            return false;
        }

        bool bCopied = true;
        // A 150000-byte file goes through in chunks of 65536, 65536 and 18928 bytes; the next read
        // returns 0 and ends the loop. An empty source gives an empty destination.
        while (size_t uiRead = fread(chunk.get(), 1, COPY_CHUNK, pSrc))
        {
            if (fwrite(chunk.get(), 1, uiRead, pDest) != uiRead)
            {
                bCopied = false;
                break;
            }
        }
        // A read error ends the loop like the end of the file does.
        if (ferror(pSrc))
            bCopied = false;
        fclose(pSrc);
        // Closing comes first so that the destination is closed after a failed copy too. What was
        // written up to then stays on disk.
        return CloseWritten(pDest) && bCopied;
    }

    void CreateParentDirectories(const SString& strPath)
    {
        std::vector<SString> parts;
        ConformPath(strPath).SplitAll("/", parts);
        const int iCount = static_cast<int>(parts.size());

        // The longest prefix that is already a directory; -1 when none is.
        int iExisting = iCount - 1;
        // Join with count i gives the first i parts. For "a/b/f.txt" (3 parts) "a/b" is tried
        // first, then "a"; if only "a" exists, iExisting is 1 and the loop below creates just
        // "a/b".
        while (iExisting >= 0 && !DirectoryExists(SString::Join("/", parts, 0, iExisting)))
            --iExisting;

        // The last part is a file name and is never created. Failures are not
        // reported: the caller finds out when it uses the directory.
        for (int i = iExisting + 1; i < iCount; ++i)
            File::Mkdir(SString::Join("/", parts, 0, i).c_str(), DIRECTORY_MODE);
    }

    bool CreateDirectoryPath(const SString& strPath)
    {
        const SString strConformed = ConformPath(strPath);
        // The added "/" makes the last part empty, so the directory itself counts as a parent:
        // "a/b/" splits into "a", "b" and "", and "a/b" is created.
        CreateParentDirectories(strConformed + "/");
        // Success is judged by looking at the result, so a directory that was already there counts
        // as well.
        return DirectoryExists(strConformed);
    }

    std::vector<SString> FindFiles(const SString& strMatch, bool bFiles, bool bDirectories, bool bSortByDate)
    {
        SString strDirectory;
        SString strPattern;
        const bool bHasDirectory = ConformPath(strMatch).Split("/", &strDirectory, &strPattern, -1);
        // A bare pattern names entries of the working directory, as a shell would.
        const SString strSearchDir = bHasDirectory ? JoinPath(strDirectory, "/") : SString("./");

        std::vector<SString> result;
        DIR*                 pDir = opendir(strSearchDir.c_str());
        // A directory that cannot be opened gives the same empty list as one without matches.
        if (!pDir)
            return result;

        // Equal times keep the order in which they were listed.
        std::multimap<time_t, SString> byDate;
        while (const dirent* pEntry = readdir(pDir))
        {
            const SString strName = pEntry->d_name;
            if (strName == "." || strName == "..")
                continue;
            if (!strPattern.empty() && !WildcardMatch(strPattern.c_str(), strName.c_str()))
                continue;

            // readdir gives bare names, which lstat and stat would look up in the working
            // directory without this prefix.
            const SString strEntryPath = JoinPath(strSearchDir, strName);
            struct stat   info;
            // lstat does not follow links, so a link to a directory is not seen as a directory. An
            // entry that cannot be examined is treated as a file.
            const bool    bLinkStat = lstat(strEntryPath.c_str(), &info) == 0;
            const bool    bIsDirectory = bLinkStat && S_ISDIR(info.st_mode);
            // The entry's kind picks the flag that decides: with bFiles alone set, directories are
            // dropped here.
            if (!(bIsDirectory ? bDirectories : bFiles))
                continue;

            if (!bSortByDate)
            {
                result.push_back(strName);
                continue;
            }
            // A dangling link sorts by its own time; an entry gone since the listing as the oldest.
            time_t      tModified = bLinkStat ? info.st_mtime : 0;
            struct stat target;
            if (stat(strEntryPath.c_str(), &target) == 0)
                tModified = target.st_mtime;
            // The key is in whole seconds, so entries often share one; a plain map would keep just
            // one of them.
            byDate.emplace(tModified, strName);
        }
        closedir(pDir);

        // Ascending keys put the oldest first. Without bSortByDate the map is empty and the list
        // keeps the order readdir gave.
        for (const auto& entry : byDate)
            result.push_back(entry.second);
        return result;
    }
}
