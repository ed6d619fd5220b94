// The slot of a virtual operation in its class's table, for the tests that
// hold the module interfaces to their binary contract: a mod built apart
// from the core must reach the operation the core means.
//
//     ExpectSlotOrder({ { "Initialize", SlotOf(&CModServer::Initialize) }, ... });
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

// Under the Itanium ABI a pointer to a virtual member function holds
// 1 + the byte offset of its entry in the table.
template <typename TMember>
size_t SlotOf(TMember pMember)
{
    static_assert(sizeof(pMember) == 2 * sizeof(uintptr_t), "Itanium member function pointer");
    uintptr_t words[2];
    memcpy(words, &pMember, sizeof(words));
    return (words[0] - 1) / sizeof(void*) + 1;
}

// Each operation's slot, listed in the order the contract gives them.
inline void ExpectSlotOrder(const std::vector<std::pair<const char*, size_t>>& slots)
{
    for (size_t i = 0; i < slots.size(); ++i)
    {
        SCOPED_TRACE(slots[i].first);
        EXPECT_EQ(slots[i].second, i + 1);
    }
}
