#include "SharedUtil.Assert.h"

// The C library declares its assertion reporter only when assertions are on.
#undef NDEBUG
#include <assert.h>

namespace SharedUtil
{
    void AssertFailed(const char* szCondition, const char* szSource, unsigned int uiLine, const char* szFunction)
    {
        __assert_fail(szCondition, szSource, uiLine, szFunction);
    }
}
