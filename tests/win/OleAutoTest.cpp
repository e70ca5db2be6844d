#include "platform/win/OleAuto.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace win;

namespace {

TEST(OleAutoTest, StringsCarryTheirLengthAndRoundTripUtf8)
{
    BSTR s = SysAllocStringUtf8("帐套 A\xF0\x9F\x93\x92");  // a character outside the basic plane takes two units
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(SysStringLen(s), 6u);
    EXPECT_EQ(s[0], u'帐');
    EXPECT_EQ(s[6], 0);
    EXPECT_EQ(BstrToUtf8(s), "帐套 A\xF0\x9F\x93\x92");
    SysFreeString(s);

    // Embedded zeros count; null frees nothing and has no length.
    const char16_t withZero[] = {u'a', 0, u'b'};
    BSTR z = SysAllocStringLen(withZero, 3);
    EXPECT_EQ(SysStringLen(z), 3u);
    EXPECT_EQ(BstrToUtf8(z), std::string("a\0b", 3));
    SysFreeString(z);
    SysFreeString(nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(SysAllocString(nullptr), nullptr);

    // A byte that is no UTF-8 becomes the replacement character.
    BSTR bad = SysAllocStringUtf8("a\xFF" "b");
    EXPECT_EQ(SysStringLen(bad), 3u);
    EXPECT_EQ(bad[1], 0xFFFD);
    SysFreeString(bad);
}

TEST(OleAutoTest, VariantsCopyTheirStringsAndClearThem)
{
    VARIANT a;
    VariantInit(&a);
    EXPECT_EQ(a.vt, VT_EMPTY);
    a.vt = VT_BSTR;
    a.bstrVal = SysAllocStringUtf8("仓库");

    VARIANT b;
    VariantInit(&b);
    b.vt = VT_I4;
    b.lVal = 7;
    ASSERT_EQ(VariantCopy(&b, &a), S_OK);
    EXPECT_EQ(b.vt, VT_BSTR);
    EXPECT_NE(b.bstrVal, a.bstrVal);
    EXPECT_EQ(BstrToUtf8(b.bstrVal), "仓库");

    EXPECT_EQ(VariantClear(&a), S_OK);
    EXPECT_EQ(a.vt, VT_EMPTY);
    EXPECT_EQ(BstrToUtf8(b.bstrVal), "仓库");  // the copy has its own string
    EXPECT_EQ(VariantClear(&b), S_OK);

    // A pointer held by reference is not owned.
    uint8_t byte = 5;
    VARIANT r;
    VariantInit(&r);
    r.vt = VT_UI1 | VT_BYREF;
    r.pbVal = &byte;
    EXPECT_EQ(VariantClear(&r), S_OK);
    EXPECT_EQ(byte, 5);

    VARIANT odd;
    VariantInit(&odd);
    odd.vt = 0x0FFF;
    EXPECT_EQ(VariantClear(&odd), DISP_E_BADVARTYPE);
}

}  // namespace
