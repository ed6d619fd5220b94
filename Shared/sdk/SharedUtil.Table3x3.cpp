/*
 * Looks up a constant by row and column. Kind 0, position 2 gives 3; a 0 can be an entry or a
 * miss.
 */
#include "SharedUtil.Table3x3.h"

namespace SharedUtil
{
    namespace
    {
        // One row per kind, one column per position.
        const unsigned int g_uiTable3x3[3][3] = {
            {5, 7, 3},
            {8, 6, 4},
            {0, 1, 2},
        };
    }

    unsigned int GetTableEntry3x3(unsigned int uiPosition, int iKind)
    {
        if (uiPosition > 2 || iKind < 0 || iKind > 2)
            return 0;
        return g_uiTable3x3[iKind][uiPosition];
    }
}
