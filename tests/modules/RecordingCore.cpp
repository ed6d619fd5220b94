// Stands in for core.so in the launcher's tests. Run writes what it saw
// (working directory, argc, argv) to the file named by KVX_TEST_RECORD and
// returns the status in KVX_TEST_STATUS (0 when unset).
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

extern "C" __attribute__((visibility("default"))) int Run(int argc, char* argv[])
{
    if (const char* szRecord = getenv("KVX_TEST_RECORD"))
    {
        if (FILE* pFile = fopen(szRecord, "w"))
        {
            char szCwd[PATH_MAX] = "";
            if (!getcwd(szCwd, sizeof(szCwd)))
                szCwd[0] = 0;
            fprintf(pFile, "cwd=%s\nargc=%d\n", szCwd, argc);
            for (int i = 0; i < argc; ++i)
                fprintf(pFile, "argv[%d]=%s\n", i, argv[i]);
            fclose(pFile);
        }
    }
    printf("recording core ran\n");
    const char* szStatus = getenv("KVX_TEST_STATUS");
    return szStatus ? atoi(szStatus) : 0;
}
