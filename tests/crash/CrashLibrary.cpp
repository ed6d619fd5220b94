// A shared library whose one export crashes inside the library itself.
#include "CrashKinds.h"

extern "C" __attribute__((visibility("default"))) void CrashInLibrary()
{
    CrashByNullWrite();
}
