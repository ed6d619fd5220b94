/*
 * Checks the built core library from outside: its dynamic symbol table, its soname and the
 * behaviour of its version export. The first two are read from the file, while the last test loads
 * the library and calls the function through a pointer.
 */
#include "BuildPaths.h"
#include "CChildProcess.h"
#include "CDynamicLibrary.h"
#include "DynamicSymbols.h"

#include <gtest/gtest.h>

namespace
{
    typedef void (*pfnGetLibKvxVersion)(char*, unsigned int);
}

TEST(CoreExports, OnlyRunAndGetLibKvxVersionAreExported)
{
    // The sets must be equal, so an extra export fails the test just as a lost one does.
    const std::set<std::string> expected = { "GetLibKvxVersion", "Run" };
    EXPECT_EQ(DefinedDynamicSymbols(CoreLibraryPath()), expected);
}

TEST(CoreExports, SonameIsCoreSo)
{
    const std::string strDynamic = RunAndRead({ "readelf", "-d", CoreLibraryPath() });
    EXPECT_NE(strDynamic.find("Library soname: [core.so]"), std::string::npos) << strDynamic;
}

TEST(CoreExports, GetLibKvxVersionTruncatesToTheBuffer)
{
    CDynamicLibrary core;
    ASSERT_TRUE(core.Load(CoreLibraryPath().c_str()));
    auto pfnVersion = reinterpret_cast<pfnGetLibKvxVersion>(core.GetProcedureAddress("GetLibKvxVersion"));
    ASSERT_NE(pfnVersion, nullptr);

    struct SCase
    {
        unsigned int uiSize;
        const char*  szExpected;
    };
    // The full text has 15 characters and needs 16 bytes with its zero. A size of 15 therefore
    // loses the last character, and a size of 1 leaves room for the zero alone.
    const SCase cases[] = {
        { 64, "1.5.9-1.21050.0" }, { 16, "1.5.9-1.21050.0" }, { 15, "1.5.9-1.21050." },
        { 6, "1.5.9" },            { 2, "1" },                { 1, "" },
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.uiSize);
        char szBuffer[80];
        // The filler tells written zeros from untouched bytes. The buffer is larger than the
        // largest size, 64, so szBuffer[c.uiSize] below stays inside it.
        memset(szBuffer, 'x', sizeof(szBuffer));
        pfnVersion(szBuffer, c.uiSize);
        EXPECT_STREQ(szBuffer, c.szExpected);
        // Zero up to the last byte of the buffer, nothing beyond it.
        for (unsigned int i = static_cast<unsigned int>(strlen(c.szExpected)); i < c.uiSize; ++i)
            EXPECT_EQ(szBuffer[i], 0) << "index " << i;
        EXPECT_EQ(szBuffer[c.uiSize], 'x');
    }

    char szUntouched[4] = { 'a', 'b', 'c', 0 };
    // With size 0 not even a terminating zero may be written.
    pfnVersion(szUntouched, 0);
    EXPECT_STREQ(szUntouched, "abc");
}
