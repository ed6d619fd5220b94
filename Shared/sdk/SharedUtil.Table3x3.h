// A fixed 3 x 3 table of small numbers (each of 0 to 8 once), read by
// position and kind. Anything outside the table reads 0.
#pragma once

namespace SharedUtil
{
    unsigned int GetTableEntry3x3(unsigned int uiPosition, int iKind);
}
