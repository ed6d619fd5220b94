// CDynamicLibrary owns one shared library loaded at run time with immediate
// binding. The launcher holds one for the core; the core holds one for each
// module it loads. A failed load is reported on a line of its own and always
// leaves the object empty.
//
//     CDynamicLibrary library;
//     if (library.Load("./net.so"))
//         auto pfn = library.GetProcedureAddress("CheckCompatibility");
#pragma once

class CDynamicLibrary
{
public:
    CDynamicLibrary() = default;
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
    void* m_pLibrary = nullptr;
};
