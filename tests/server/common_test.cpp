#include <gtest/gtest.h>

#include "common/opc_common.h"
#include "tests/fixtures/test_com.h"
#include "tests/fixtures/test_document.h"

namespace quenlor {
namespace {

using testing::As;

class CommonTest : public ::testing::Test {
protected:
    testing::TestDocument document;
    Ref<IOPCServer> server = testing::MakeServer();
    Ref<IOPCCommon> common = As<IOPCCommon>(server, IID_IOPCCommon);
};

TEST_F(CommonTest, ServesOnlyTheSystemDefaultLocale)
{
    struct Case {
        LCID lcid;
        HRESULT expected;
    };
    const Case cases[] = {
        {0x800, S_OK}, {0x409, E_INVALIDARG}, {0, E_INVALIDARG}, {0x400, E_INVALIDARG}};
    for (const Case &c : cases) {
        EXPECT_EQ(common->SetLocaleID(c.lcid), c.expected) << c.lcid;
        LCID lcid = 0;
        EXPECT_EQ(common->GetLocaleID(&lcid), S_OK);
        EXPECT_EQ(lcid, 0x800u);
    }
    DWORD count = 0;
    LCID *ids = nullptr;
    ASSERT_EQ(common->QueryAvailableLocaleIDs(&count, &ids), S_OK);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(ids[0], 0x800u);
    CoTaskMemFree(ids);
    EXPECT_EQ(common->SetClientName(ToOle(u"any client")), S_OK);
}

TEST_F(CommonTest, ErrorStringsComeFromTheSystemTable)
{
    LPWSTR text = nullptr;
    ASSERT_EQ(common->GetErrorString(E_OUTOFMEMORY, &text), S_OK);
    ASSERT_NE(text, nullptr);
    EXPECT_FALSE(OleView(text).empty());
    CoTaskMemFree(text);

    text = reinterpret_cast<LPWSTR>(1);
    EXPECT_EQ(common->GetErrorString(static_cast<HRESULT>(0x8AB1CDEF), &text), E_FAIL);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(common->GetErrorString(E_FAIL, nullptr), E_INVALIDARG);
}

} // namespace
} // namespace quenlor
