// CDynamicLibrary owns one shared library loaded at run time with immediate
// binding. The launcher holds one for the core; the core holds one for each
// module it loads. A failed load is reported on a line of its own, through
// the reporter the owner chose, and always leaves the object empty.
//
//     CDynamicLibrary library;                            // reports on stdout
//     CDynamicLibrary module(ReportLoadFailureOnConsole); // the core's console
//     if (library.Load("./net.so"))
//         auto pfn = library.GetProcedureAddress("CheckCompatibility");
#pragma once

// Says that szPath could not be loaded; szError is the system loader's text,
// null when it gave none.
typedef void (*PFN_REPORT_LOAD_FAILURE)(const char* szPath, const char* szError);

// The loader's text as it is, on a line of standard output: the launcher's
// report, which has no console to print into.
void PrintLoadFailure(const char* szPath, const char* szError);

class CDynamicLibrary
{
public:
    // A null reporter reports nothing.
    explicit CDynamicLibrary(PFN_REPORT_LOAD_FAILURE pfnReportFailure = PrintLoadFailure) : m_pfnReportFailure(pfnReportFailure) {}
    ~CDynamicLibrary();

    CDynamicLibrary(const CDynamicLibrary&) = delete;
    CDynamicLibrary& operator=(const CDynamicLibrary&) = delete;

    // Closes whatever is held first, even when the path is the same.
    bool  Load(const char* szPath);
    void  Unload();
    bool  IsLoaded() const { return m_pLibrary != nullptr; }

    // Null when nothing is loaded or the name is not exported; a symbol
    // whose address is null cannot be told apart from a missing one.
    void* GetProcedureAddress(const char* szName) const;
    // GetProcedureAddress into a function pointer of its own type; true
    // when the name was found.
    template <class TFunction>
    bool BindProcedure(const char* szName, TFunction& pfn) const
    {
        pfn = reinterpret_cast<TFunction>(GetProcedureAddress(szName));
        return pfn != nullptr;
    }

private:
    PFN_REPORT_LOAD_FAILURE m_pfnReportFailure;
    void*                   m_pLibrary = nullptr;
};
