/*
 * Loads small test modules through CDynamicLibrary and checks the object's state, the text printed
 * on failure and whether the system loader still maps the file. LoadAndCapture runs a load with
 * standard output captured, CallValue calls an export to tell which module answers, and IsMapped
 * asks the loader itself rather than the object. The tests share the process's loader state, so a
 * module left open by one test would show up in another's IsMapped checks.
 */
#include "CDynamicLibrary.h"

#include "BuildPaths.h"
#include "LoadFailureReport.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

namespace
{
    typedef int (*pfnValue)();

    // Whether the system loader still has the library mapped.
    bool IsMapped(const std::string& strPath)
    {
        // RTLD_NOLOAD opens nothing new: it gives a handle only if the library is already
        // resident, so asking does not change the answer.
        void* pHandle = dlopen(strPath.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (!pHandle)
            return false;
        // A successful probe adds a reference. Without this close the library would stay mapped
        // after its owner released it, and later checks would fail.
        dlclose(pHandle);
        return true;
    }

    // Answers -1 when the export is not found. The tests expect 1 from loader_a and 2 from
    // loader_b, so the number shows which library is loaded.
    int CallValue(const CDynamicLibrary& library)
    {
        auto pfn = reinterpret_cast<pfnValue>(library.GetProcedureAddress("LoaderModuleValue"));
        return pfn ? pfn() : -1;
    }

    std::string LoadAndCapture(CDynamicLibrary& library, const std::string& strPath, bool& bResult)
    {
        testing::internal::CaptureStdout();
        bResult = library.Load(strPath.c_str());
        fflush(stdout);
        return testing::internal::GetCapturedStdout();
    }
}

TEST(CDynamicLibrary, LoadsAndFindsExports)
{
    CDynamicLibrary library;
    EXPECT_FALSE(library.IsLoaded());
    bool              bLoaded = false;
    const std::string strOutput = LoadAndCapture(library, TestModulePath("loader_a"), bLoaded);
    EXPECT_TRUE(bLoaded);
    EXPECT_TRUE(library.IsLoaded());
    EXPECT_EQ(strOutput, "");
    EXPECT_EQ(CallValue(library), 1);
}

TEST(CDynamicLibrary, MissingFilePrintsTheLoaderLineAndStaysEmpty)
{
    CDynamicLibrary   library;
    // Starts as the opposite of the expected result, so the check below passes only if Load's
    // answer was stored.
    bool              bLoaded = true;
    const std::string strPath = TestModulePath("does_not_exist");
    const std::string strOutput = LoadAndCapture(library, strPath, bLoaded);
    EXPECT_FALSE(bLoaded);
    EXPECT_FALSE(library.IsLoaded());
    // The loader's own text, on exactly one line.
    ASSERT_FALSE(strOutput.empty());
    // The first line break must be the last character, which means exactly one line. Empty output
    // would pass this too, since npos equals 0 - 1 in size_t, hence the check for it above.
    EXPECT_EQ(strOutput.find('\n'), strOutput.size() - 1);
    EXPECT_NE(strOutput.find(strPath), std::string::npos) << strOutput;
    EXPECT_NE(strOutput.find("No such file"), std::string::npos) << strOutput;
}

// The launcher's reporter and the core's print the same loader line; a null
// reporter prints nothing, and the load fails all the same.
TEST(CDynamicLibrary, EachReporterPrintsTheLoaderLineOnce)
{
    const struct
    {
        const char*             szName;
        PFN_REPORT_LOAD_FAILURE pfnReport;
        bool                    bPrints;
    } cases[] = {
        { "launcher", PrintLoadFailure, true },
        { "core console", ReportLoadFailureOnConsole, true },
        { "none", nullptr, false },
    };
    const std::string strPath = TestModulePath("does_not_exist");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szName);
        CDynamicLibrary   library(c.pfnReport);
        bool              bLoaded = true;
        const std::string strOutput = LoadAndCapture(library, strPath, bLoaded);
        EXPECT_FALSE(bLoaded);
        EXPECT_FALSE(library.IsLoaded());
        if (!c.bPrints)
        {
            EXPECT_EQ(strOutput, "");
            continue;
        }
        EXPECT_EQ(strOutput.find('\n'), strOutput.size() - 1) << strOutput;
        EXPECT_NE(strOutput.find(strPath + ": cannot open shared object file: No such file"), std::string::npos) << strOutput;
    }
}

TEST(CDynamicLibrary, SecondLoadClosesTheFirstLibrary)
{
    const std::string strA = TestModulePath("loader_a");
    const std::string strB = TestModulePath("loader_b");
    // The later unmapped check proves something only if nothing else in the process holds
    // loader_a.
    ASSERT_FALSE(IsMapped(strA));

    CDynamicLibrary library;
    ASSERT_TRUE(library.Load(strA.c_str()));
    EXPECT_TRUE(IsMapped(strA));
    ASSERT_TRUE(library.Load(strB.c_str()));
    EXPECT_FALSE(IsMapped(strA));
    EXPECT_EQ(CallValue(library), 2);
}

TEST(CDynamicLibrary, FailedSecondLoadLeavesTheObjectEmpty)
{
    const std::string strA = TestModulePath("loader_a");
    CDynamicLibrary   library;
    ASSERT_TRUE(library.Load(strA.c_str()));

    bool bLoaded = true;
    // Goes through the capture only to keep the expected failure line out of the test's own
    // output.
    LoadAndCapture(library, TestModulePath("does_not_exist"), bLoaded);
    EXPECT_FALSE(bLoaded);
    EXPECT_FALSE(library.IsLoaded());
    // The failed load has still closed the earlier library; it is not kept as a fallback.
    EXPECT_FALSE(IsMapped(strA));
    EXPECT_EQ(library.GetProcedureAddress("LoaderModuleValue"), nullptr);
}

TEST(CDynamicLibrary, MissingSymbolIsNullAndLeavesNoLoaderError)
{
    CDynamicLibrary library;
    ASSERT_TRUE(library.Load(TestModulePath("loader_a").c_str()));
    EXPECT_EQ(library.GetProcedureAddress("NoSuchExport"), nullptr);
    // dlerror() hands over the pending message and clears it, so null here means the failed lookup
    // left none behind.
    EXPECT_EQ(dlerror(), nullptr);
    // A stale error from elsewhere does not make a good lookup fail.
    dlsym(RTLD_DEFAULT, "kvx_no_such_symbol_anywhere");
    // The failed dlsym above leaves its message pending. A lookup that took any pending message
    // for its own failure would make this -1.
    EXPECT_EQ(CallValue(library), 1);
}

TEST(CDynamicLibrary, EmptyObjectAnswersNullAndUnloadIsHarmless)
{
    CDynamicLibrary library;
    EXPECT_EQ(library.GetProcedureAddress("LoaderModuleValue"), nullptr);
    library.Unload();
    library.Unload();
    EXPECT_FALSE(library.IsLoaded());
}

TEST(CDynamicLibrary, DestructionAndUnloadCloseTheLibrary)
{
    const std::string strA = TestModulePath("loader_a");
    {
        CDynamicLibrary library;
        ASSERT_TRUE(library.Load(strA.c_str()));
        EXPECT_TRUE(IsMapped(strA));
    }
    // The scope has ended, so the destructor alone must have closed the library.
    EXPECT_FALSE(IsMapped(strA));

    CDynamicLibrary library;
    ASSERT_TRUE(library.Load(strA.c_str()));
    library.Unload();
    EXPECT_FALSE(library.IsLoaded());
    // The object is still alive here, so the unmapping comes from Unload and not from the
    // destructor.
    EXPECT_FALSE(IsMapped(strA));
}
