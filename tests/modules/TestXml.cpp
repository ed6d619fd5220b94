// The XML module the host tests load as "xmll.so", built only from the
// contract headers. It records every call (see TestRecord.h), the mod
// directory it is given included:
//   KVX_TEST_XML_NO_INIT  build without "InitXMLInterface"
//   KVX_TEST_XML_NULL     "InitXMLInterface" answers null
//   --test-xml-null       "InitXMLInterface" answers null
// Record lines: "LoadXml <own path>", "InitXMLInterface <mod directory> <result>",
// "UnloadXml".
#include "KvxModuleExports.h"
#include "TestRecord.h"

namespace
{
    __attribute__((constructor)) void RecordLoad()
    {
        TestRecord("LoadXml %s", TestOwnModulePath().c_str());
    }

    __attribute__((destructor)) void RecordUnload()
    {
        TestRecord("UnloadXml");
    }
}

#ifndef KVX_TEST_XML_NO_INIT
extern "C" KVX_MODULE_EXPORT void* InitXMLInterface(const char* szModDirectory)
{
#ifdef KVX_TEST_XML_NULL
    const bool bNull = true;
#else
    const bool bNull = TestHasOption("--test-xml-null");
#endif
    static int iXmlInterface = 0;
    void*      pResult = bNull ? nullptr : &iXmlInterface;
    TestRecord("InitXMLInterface %s %p", szModDirectory ? szModDirectory : "(null)", pResult);
    return pResult;
}
#endif
