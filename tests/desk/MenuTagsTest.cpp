// The Tag table: its counts by kind and by service, and the rows its neighbours are easily
// confused with.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "shellcommands/MenuTags.h"

using desk::FindTagRow;
using desk::TagRowCount;
using desk::TagRows;
using desk::TTagKind;

namespace {

TEST(MenuTags, CountsByKindAndByService)
{
    EXPECT_EQ(TagRowCount, 439u);
    int plain = 0, guarded = 0, shop = 0, externs = 0, shell = 0;
    std::map<std::string, int> services, externNames;
    for (size_t i = 0; i < TagRowCount; ++i) {
        const desk::TTagRow& r = TagRows[i];
        if (i) {
            EXPECT_LT(TagRows[i - 1].Tag, r.Tag) << "rows in ascending order, each Tag once";
        }
        switch (r.Kind) {
        case TTagKind::Service:
            (r.Privilege ? guarded : plain) += 1;
            ++services[r.Service];
            break;
        case TTagKind::ShopReport:
            ++shop;
            ++services[r.Service];
            break;
        case TTagKind::Extern:
            ++externs;
            ++externNames[r.Service];
            break;
        case TTagKind::Shell: ++shell; break;
        }
    }
    EXPECT_EQ(plain, 305);
    EXPECT_EQ(guarded, 6);
    EXPECT_EQ(shop, 25);
    EXPECT_EQ(externs, 39);
    EXPECT_EQ(shell, 64);
    const std::map<std::string, int> expected = {
        {"SHOWREPORTFORM", 165}, {"SHOWDATAFORM", 50},      {"SHOWBILLFORM", 38},     {"SHOWMSHOPREPORTFORM", 24},
        {"SHOWFINANCEFORM", 23}, {"SHOWFIXEDFORM", 9},      {"SHOWWAGEFORM", 8},      {"FORMSHOWMODAL", 4},
        {"FormShowModal", 3},    {"DATACHECKSHOWMODAL", 2},
    };
    for (const auto& [service, count] : expected) EXPECT_EQ(services[service], count) << service;
    for (const auto& [service, count] : services) {
        if (!expected.count(service)) {
            EXPECT_EQ(count, 1) << service;
        }
    }
    EXPECT_EQ(externNames, (std::map<std::string, int>{{"SHOWFORM", 26}, {"SHOWOAFORM", 12}, {"SHOWDATAFORM", 1}}));
}

TEST(MenuTags, RowsThatLookAlike)
{
    auto row = [](int tag) {
        const desk::TTagRow* r = FindTagRow(tag);
        EXPECT_NE(r, nullptr) << tag;
        return r ? *r : desk::TTagRow{};
    };
    // Two Tags, one call.
    EXPECT_STREQ(row(121).Service, row(122).Service);
    EXPECT_STREQ(row(121).FormId, "ExcelGuide_Frm");
    EXPECT_STREQ(row(122).FormId, "ExcelGuide_Frm");
    EXPECT_STREQ(row(316).FormId, "DueEventForm");
    // The one CRM list opened through the extern SHOWDATAFORM.
    EXPECT_EQ(row(56101).Kind, TTagKind::Extern);
    EXPECT_STREQ(row(56101).Service, "SHOWDATAFORM");
    EXPECT_STREQ(row(56102).Service, "SHOWFORM");
    // The subject list asks its privilege with action 1; the others with 5.
    EXPECT_EQ(row(308).Privilege, 8);
    EXPECT_EQ(row(308).Action, 1);
    for (int tag : {108, 109, 118, 138, 358}) EXPECT_EQ(row(tag).Action, 5) << tag;
    EXPECT_EQ(row(138).Privilege, 363);
    // Two spellings, two forms.
    EXPECT_STREQ(row(339).FormId, "AskDelieverForm");
    EXPECT_STREQ(row(80364).FormId, "AskDeliverForm");
    // The shop reports take the command bag; the account-wide one through SHOWREPORTFORM.
    EXPECT_EQ(row(805011).Kind, TTagKind::ShopReport);
    EXPECT_STREQ(row(805011).Service, "SHOWREPORTFORM");
    EXPECT_STREQ(row(805011).FormId, "Shop_Sum_ReceAccountForm");
    EXPECT_STREQ(row(1101).FormId, "");
    // The web exchange's work codes.
    const std::map<int, int> works = {{1201, 1}, {1202, 4}, {1203, 2}, {1204, 3}, {1209, 7}, {1210, 0}, {1211, 5}, {1213, 9}};
    for (const auto& [tag, work] : works) EXPECT_EQ(row(tag).Work, work) << tag;
    // Tags between rows have none.
    for (int tag : {119, 328, 404, 514, 1215, 16501, 0, -1}) EXPECT_EQ(FindTagRow(tag), nullptr) << tag;
}

}  // namespace
