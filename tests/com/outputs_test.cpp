#include "com/outputs.h"

#include <gtest/gtest.h>

#include "common/com_types.h"

namespace quenlor {
namespace {

TEST(ClearOutputs, ClearsEveryGivenOutputAndSkipsNullOnes)
{
    int target = 5;
    int *pointer = &target;
    DWORD count = 7;
    HRESULT result = E_FAIL;
    VARTYPE type = VT_BSTR;
    ClearOutputs(&pointer, &count, static_cast<HRESULT *>(nullptr), &result, &type);
    EXPECT_EQ(pointer, nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(result, S_OK);
    EXPECT_EQ(type, VT_EMPTY);
    EXPECT_EQ(target, 5);

    int **none = nullptr;
    ClearOutputs(none);
    ClearOutputs();
}

} // namespace
} // namespace quenlor
