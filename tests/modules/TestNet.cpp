// The network module the host tests load as "net.so", built only from the
// contract headers. It records every call (see TestRecord.h) and is chosen
// per test by build variant or by the process's options:
//   KVX_TEST_NET_NO_CHECK  build without "CheckCompatibility"
//   KVX_TEST_NET_NO_INIT   build without "InitNetServerInterface"
//   KVX_TEST_NET_VERSION   its own version (default: the version the core expects)
//   KVX_TEST_NET_NULL      "InitNetServerInterface" answers null
//   --test-net-version HEX overrides the built-in version
//   --test-net-null        "InitNetServerInterface" answers null
// Record lines: "LoadNet <own path>", "CheckCompatibility 0x<version> <value>"
// (the value is "address" when it is the address of the version variable),
// "InitNetServerInterface <result>", "UnloadNet".
#include "KvxModuleExports.h"
#include "TestRecord.h"

#include <cstdlib>

#ifndef KVX_TEST_NET_VERSION
#define KVX_TEST_NET_VERSION KVX_NET_MODULE_VERSION
#endif

namespace
{
    [[maybe_unused]] uint32_t OwnVersion()
    {
        const char* szVersion = TestOptionValue("--test-net-version");
        return szVersion ? static_cast<uint32_t>(strtoul(szVersion, nullptr, 16)) : static_cast<uint32_t>(KVX_TEST_NET_VERSION);
    }

    __attribute__((constructor)) void RecordLoad()
    {
        TestRecord("LoadNet %s", TestOwnModulePath().c_str());
    }

    __attribute__((destructor)) void RecordUnload()
    {
        TestRecord("UnloadNet");
    }
}

#ifndef KVX_TEST_NET_NO_CHECK
extern "C" KVX_MODULE_EXPORT int32_t CheckCompatibility(uint32_t uiVersion, uintptr_t uiValueOrAddress)
{
    if (uiVersion == 1 && uiValueOrAddress > 1)
    {
        TestRecord("CheckCompatibility %#x address", uiVersion);
        *reinterpret_cast<uint32_t*>(uiValueOrAddress) = OwnVersion();
        return 0;
    }
    TestRecord("CheckCompatibility %#x %lu", uiVersion, static_cast<unsigned long>(uiValueOrAddress));
    return uiVersion == OwnVersion() && uiValueOrAddress == 1 ? 1 : 0;
}
#endif

#ifndef KVX_TEST_NET_NO_INIT
extern "C" KVX_MODULE_EXPORT void* InitNetServerInterface()
{
#ifdef KVX_TEST_NET_NULL
    const bool bNull = true;
#else
    const bool bNull = TestHasOption("--test-net-null");
#endif
    static int iNetworkInterface = 0;
    void*      pResult = bNull ? nullptr : &iNetworkInterface;
    TestRecord("InitNetServerInterface %p", pResult);
    return pResult;
}
#endif
