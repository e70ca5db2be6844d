// The two families of parameter bags: MWParams of the public package and TMWParamList of
// IVariants of the extension interface, as both sides of a call lay them out and read them.
#include <gtest/gtest.h>

#include "packages/QB_ExtInterface/QB_ExtInterface.h"
#include "packages/QB_Public/QB_Public.h"
#include "platform/ui/Forms.h"

using namespace vcl;

namespace {

std::string errorOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const EVariantTypeCastError& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("other: ") + e.what();
    }
    return {};
}

TEST(IVariantTest, BooleansReadBackAsTheyWereBuilt)
{
    IVariant yes(true), no(false);
    EXPECT_EQ(yes.Type(), win::VT_BOOL);
    EXPECT_EQ(yes.Native().boolVal, -1);
    EXPECT_TRUE(static_cast<bool>(yes));
    EXPECT_EQ(static_cast<int>(yes), -1);
    EXPECT_FALSE(static_cast<bool>(no));
    EXPECT_EQ(static_cast<int>(no), 0);
    // Any value but zero is true.
    EXPECT_TRUE(static_cast<bool>(IVariant(7)));
}

TEST(IVariantTest, TextsConvertByTheLibrarysRules)
{
    IVariant twelve(std::string("12"));
    EXPECT_EQ(twelve.Type(), win::VT_BSTR);
    EXPECT_EQ(static_cast<int>(twelve), 12);
    EXPECT_EQ(static_cast<std::string>(twelve), "12");
    EXPECT_EQ(twelve.Type(), win::VT_BSTR);  // converting read a copy
    EXPECT_EQ(static_cast<std::string>(IVariant("仓库")), "仓库");
    EXPECT_NE(errorOf([] { (void)static_cast<int>(IVariant(std::string())); }), "");
    EXPECT_EQ(errorOf([] { (void)static_cast<int>(IVariant(std::string())); }).rfind("other", 0), std::string::npos);

    const TDateTime day = EncodeDate(2024, 3, 5);
    IVariant date(day);
    EXPECT_EQ(date.Type(), win::VT_DATE);
    EXPECT_EQ(static_cast<TDateTime>(date).Val, day.Val);
}

TEST(IVariantTest, OnlyAByReferenceByteHoldsAnObject)
{
    TComponent object;
    EXPECT_EQ(static_cast<TObject*>(IVariant::ByReference(&object)), &object);
    EXPECT_EQ(IVariant::ByReference(&object).Type(), win::VT_UI1 | win::VT_BYREF);
    EXPECT_EQ(errorOf([] { (void)static_cast<TObject*>(IVariant(5)); }), IVariant::SInvalidVarCast);
    // A plain byte holds no address: converting it raises instead of pointing into a copy.
    win::VARIANT byte;
    win::VariantInit(&byte);
    byte.vt = win::VT_UI1;
    byte.bVal = 9;
    IVariant plain;
    static_assert(sizeof plain == sizeof byte);
    std::memcpy(static_cast<void*>(&plain), &byte, sizeof byte);
    EXPECT_EQ(errorOf([&] { (void)static_cast<TObject*>(plain); }), IVariant::SInvalidVarCast);
    // Addresses travel whole as 64-bit integers.
    const long long address = static_cast<long long>(reinterpret_cast<intptr_t>(&object));
    IVariant wide(address);
    EXPECT_EQ(wide.Type(), win::VT_I8);
    EXPECT_EQ(wide.ToInt64(), address);
}

TEST(IVariantTest, CopiesOwnTheirStrings)
{
    TMWParamList list;
    {
        IVariant text(std::string("备注"));
        list.AddValue("Memo", text);  // copied in: both stay valid
        EXPECT_EQ(static_cast<std::string>(text), "备注");
        EXPECT_NE(list.Values().at("Memo").Native().bstrVal, text.Native().bstrVal);
    }
    EXPECT_EQ(static_cast<std::string>(list.GetValue("Memo")), "备注");
    IVariant copy = list.GetValue("Memo");
    copy = IVariant(3);
    EXPECT_EQ(static_cast<std::string>(list.GetValue("Memo")), "备注");
    // Optional keys are asked for first; a missing one reads as empty.
    EXPECT_TRUE(list.FindValue("Memo"));
    EXPECT_FALSE(list.FindValue("MODAL"));
    EXPECT_EQ(list.GetValue("MODAL").Type(), win::VT_EMPTY);
    EXPECT_EQ(DescribeList(&list), "{Memo=VT_BSTR:\"备注\"}");
}

TEST(MWParamsTest, ObjectEntriesReadAsTheirAddress)
{
    TComponent sender;
    MWParams bag("Sender", &sender);
    const Variant value = bag.GetValue("Sender");
    EXPECT_EQ(value.GetKind(), Variant::Kind::Int64);
    EXPECT_EQ(value.ToInt64(), static_cast<int64_t>(reinterpret_cast<intptr_t>(&sender)));
    bag.AddValue("Param", static_cast<TObject*>(nullptr));
    EXPECT_EQ(bag.GetValue("Param").ToInt64(), 0);
    // Values keep their kinds; a key added again is replaced; missing keys are unassigned.
    bag.AddValue("MENUTAG", Variant(1101));
    bag.AddValue("IsModal", Variant(true));
    bag.AddValue("IsModal", Variant(false));
    EXPECT_EQ(bag.GetValue("MENUTAG").GetKind(), Variant::Kind::Integer);
    EXPECT_FALSE(bag.GetValue("IsModal").ToBoolean());
    EXPECT_TRUE(bag.GetValue("Missing").IsEmpty());
    EXPECT_TRUE(bag.GetValue("menutag").IsEmpty());  // keys compare exactly
}

TEST(MWParamsTest, TheJournalNamesKindsAndHidesPasswords)
{
    MWParams bag;
    bag.AddValue("MENUTAG", Variant(1101));
    bag.AddValue("SHOPID", Variant(0));
    bag.AddValue("Param", static_cast<TObject*>(nullptr));
    bag.AddValue("SMTPPASSWORD", Variant("secret"));
    bag.AddValue("Caption", Variant("销售"));
    EXPECT_EQ(DescribeBag(&bag), "{Caption=text:\"销售\",MENUTAG=int:1101,Param=object:null,SHOPID=int:0,SMTPPASSWORD=***}");
    EXPECT_EQ(DescribeBag(nullptr), "null");
}

}  // namespace
