// The three menus of the main window as their table makes them.
#include <map>
#include <set>

#include "MainWindowFixture.h"
#include "desk/MainFormMenus.h"

using namespace vcl;

namespace {

using desktest::MainWindowTest;

// Every menu item name that the shell's code and layouts use.
const char* const kNamesInUse[] = {
    "A1", "AccSetUpgradeItem", "AccSetUpItem", "Activity1", "AddOpItem", "AntiDeprItem", "BackDrawItem",
    "BackupItem", "BankDetail", "BankRep", "BankSumItem", "BillManageitem", "C1", "ClientReport",
    "CloseOffItem", "CredBriefItem", "D1", "DeleteItem", "DeleteLineItem", "DepositItem", "DepreciateItem",
    "DeputeSaleInit", "DeputeSaleInitItem", "DetailLedgerItem", "DetailSum", "DiaryLedgerItem",
    "DPOSGoodsSale", "DPOSOP", "DPOSOPSale", "DPOSTurnIn", "DrawItemItem", "DueEventItem", "Edit1",
    "EditItem", "FileItem", "FirstItem", "G1", "GCMethodItem", "GeneralLedgerItem", "GoodsSum", "H3", "Help1",
    "InitAstDeInItem", "InitAstTypeItem", "InitBackupItem", "InitFixedItem", "InitRestoreItem",
    "InitUsedTypeItem", "InOutItem", "InProductItem", "InsertLineItem", "J1", "L2", "LastItem", "List1",
    "MachineList", "MachineListRpt", "memO1", "MenuCloseAll", "MenuItem14", "MenuItem3", "MenuItem6",
    "MenuNavBar", "MenuStyleChange", "mnCWExport", "mnCWGBExport", "mnCWHTExport", "mnuPurBillRep",
    "mnuPurBillRepLine", "mnuQyzy", "mnuQyzyLine", "mnuSaleBillRep", "mnuSaleBillRepLine", "MoneyItem",
    "MPOSOP", "MPOSSale", "MPOSTurnIn", "MultiBarItem", "muTools", "muToolSet", "muToolsLine",
    "muValuedRecievedInit", "muValuedRecieveInit", "N100", "N103", "N104", "N105", "N110", "N111", "N112",
    "N113", "N114", "N115", "N116", "N117", "N118", "N119", "N12", "N130", "N131", "N132", "N133", "N134",
    "N135", "N136", "N137", "N142", "N147", "N148", "N149", "N150", "N154", "N163", "N17", "N193", "N20",
    "N230", "N243", "N256", "N26", "N276", "N280", "N285", "N286", "N289", "N29", "N291", "N294", "N31",
    "N318", "N319", "N32", "N321", "N322", "N323", "N330", "N36", "N389", "N39", "N390", "N396", "N406",
    "N409", "N42", "N43", "N44", "N45", "N49", "N57", "N61", "N62", "N65", "N66", "N76", "N78", "N80", "N81",
    "N87", "N94", "NavigatorItem", "NewItem", "NextItem", "NMachineList1", "NOperatorTurnIn", "NPOSBill",
    "NPOSClass1", "NPOSCloseBill", "NPOSDiarlyClose", "NPOSReport", "NSetGoodsPrice", "NSetGoodsPrice1",
    "NSetPOSStore", "OA1", "OperatorListRpt", "OptionItem", "OrderItem", "OrderRcvRpt", "P1", "P6", "P7",
    "Pepole", "PLItem", "POSBatchDItem", "POSClass", "POSItem", "POSOrder", "POSVIPMenuItem",
    "POSVIPMenuItem1", "PresentReportItem", "PreviousItem", "PSItem", "PSReportItem", "PurChaseCenterItem",
    "ReArrayItem", "RefreshItem", "RepControl", "ReportItem", "RestoreItem", "ReveiveRpt", "S1", "S2",
    "SaleCenterItem", "SaleDayRpt", "SaleOrderItem", "SaleYearRpt", "SATItem", "SelfReportItem",
    "SetGoodsDiscount", "ShopBankDetailItem", "ShopBankSumItem", "ShopItem", "ShouldPayRpt",
    "StoreCenterItem", "StoreMonthRpt", "SubChangeItem", "SubGatherItem", "SubjectItem", "TestDataItem",
    "TiaohuiItem", "TryTableItem", "UnitItem", "ValuedRecieved", "VendorSum", "VouPostItem", "W2", "WastePOS",
    "Window1", "Z2",
};

// One expected count: how many items of the menu named Menu have the form method named Handler as
// their OnClick. Zero is a valid count and says that the pair must not occur.
struct TBinding {
    const char* Menu;
    const char* Handler;
    int Items;
};

// Walks the form's components and counts the menu items per pair of owning menu and OnClick
// handler, then compares the counts with fixed numbers. An item that moves from one listed pair to
// another makes both counts fail.
TEST_F(MainWindowTest, MenusHoldTheItemsAndHandlersTheirTableGives)
{
    // How many items of each menu each dispatcher serves.
    std::map<std::pair<std::string, std::string>, int> bound;
    const TNotifyEvent handlers[] = {form->MethodAddress("MainMenuItemClick"), form->MethodAddress("MainMenu1ItemClick"),
                                     form->MethodAddress("MainMenu2ItemClick")};
    // Runs parallel to handlers: index h in the loop below must mean the same method in both
    // arrays.
    const char* const handlerNames[] = {"MainMenuItemClick", "MainMenu1ItemClick", "MainMenu2ItemClick"};
    int items = 0;
    for (int i = 0; i < form->ComponentCount(); ++i) {
        auto* item = dynamic_cast<TMenuItem*>(form->Components(i));
        // Components that are not menu items give null in the cast and are skipped, so items
        // counts menu items alone.
        if (!item) continue;
        ++items;
        // An item outside any menu is counted under an empty menu name, and none of the pairs
        // below asks for that.
        const std::string menu = item->GetParentMenu() ? item->GetParentMenu()->Name() : "";
        for (int h = 0; h < 3; ++h)
            if (item->OnClick == handlers[h]) ++bound[{menu, handlerNames[h]}];
    }
    // Ties the form to its table: as many menu items as table rows, so an item added to the form
    // from elsewhere fails the test.
    EXPECT_EQ(items, static_cast<int>(desk::MainFormMenuRowCount));
    // The seven counts add up to 416. Reading a pair that was never counted creates it with 0,
    // which is what the last entry expects: no item of MainMenu calls MainMenu2ItemClick.
    for (const TBinding& b : {TBinding{"MainMenu", "MainMenuItemClick", 357}, TBinding{"MainMenu1", "MainMenuItemClick", 10},
                              TBinding{"MainMenu2", "MainMenuItemClick", 1}, TBinding{"MainMenu1", "MainMenu1ItemClick", 40},
                              TBinding{"MainMenu2", "MainMenu2ItemClick", 7}, TBinding{"MainMenu", "MainMenu1ItemClick", 1},
                              TBinding{"MainMenu", "MainMenu2ItemClick", 0}})
        EXPECT_EQ((bound[{b.Menu, b.Handler}]), b.Items) << b.Menu << " " << b.Handler;

    // MainMenu2's top item serves its dispatcher too (its six commands and itself).
    EXPECT_TRUE(form->MainMenu2->Items()->Items(0)->OnClick == handlers[2]);
    EXPECT_EQ(form->MainMenu2->Items()->Items(0)->Caption(), QStringLiteral("文件(&F)"));
    // MainMenu1's ten commands of the full menu's dispatcher, by Tag.
    std::multiset<intptr_t> menu1Tags;
    for (int i = 0; i < form->ComponentCount(); ++i)
        if (auto* item = dynamic_cast<TMenuItem*>(form->Components(i));
            item && item->GetParentMenu() == form->MainMenu1 && item->OnClick == handlers[0])
            menu1Tags.insert(item->Tag);
    // A multiset keeps repeated tags, so two items with the same Tag fail the comparison; the
    // order of the expected list does not matter.
    EXPECT_EQ(menu1Tags, (std::multiset<intptr_t>{105, 121, 114, 127, 336, 337, 321, 324, 330, 325}));
}

// Pins the top level of each menu, then the fixed items of the window menu. Captions are compared
// in order, so a swapped pair fails just as a missing one does.
TEST_F(MainWindowTest, TopItemsAndWindowMenuAreAsDesigned)
{
    // Collects the captions of the top level alone: Items() is the menu's root item, and its
    // children are the entries of the bar.
    auto captions = [](TMainMenu* menu) {
        QStringList out;
        for (int i = 0; i < menu->Items()->Count(); ++i) out << menu->Items()->Items(i)->Caption();
        return out;
    };
    EXPECT_EQ(captions(form->MainMenu), (QStringList{"文件(&F)", "编辑(&E)", "资料(&L)", "业务(&J)", "帐务(&A)", "固定资产(&T)", "工资(&S)",
                                                     "客户关系", "办公", "报表", "窗口", "帮助"}));
    EXPECT_EQ(captions(form->MainMenu1), (QStringList{"文件", "进销存初始化", "帐务初始化", "帮助(&H)"}));
    EXPECT_EQ(captions(form->MainMenu2), (QStringList{"文件(&F)", "帮助(&H)"}));
    // These names stand in the same order as the twelve captions of MainMenu above, for instance
    // N12 with 帐务(&A) at index 4.
    const char* tops[] = {"FileItem", "Edit1", "List1", "Activity1", "N12", "N57", "S1", "N323", "OA1", "ReportItem", "Window1", "Help1"};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(form->MainMenu->Items()->Items(i)->Name(), tops[i]);

    EXPECT_EQ(form->Menu(), form->MainMenu);
    EXPECT_EQ(form->WindowMenu(), form->Window1);
    EXPECT_EQ(form->Window1->Tag, 9999);
    EXPECT_EQ(form->MenuCloseAll->Tag, 905);
    EXPECT_FALSE(form->MenuStyleChange->Visible());
    EXPECT_EQ(form->MenuStyleChange->Tag, 906);
    // The navigator bar's item only shows the bar's state: visible, disabled, no handler.
    EXPECT_EQ(form->MenuNavBar->Tag, 907);
    EXPECT_TRUE(form->MenuNavBar->Visible());
    EXPECT_FALSE(form->MenuNavBar->Enabled());
    EXPECT_FALSE(form->MenuNavBar->OnClick);
    // The navigator item must stay the last child of Window1.
    EXPECT_EQ(form->Window1->Items(form->Window1->Count() - 1), form->MenuNavBar);
    for (TMainMenu* menu : {form->MainMenu, form->MainMenu1, form->MainMenu2}) EXPECT_TRUE(menu->OwnerDraw());
    EXPECT_FALSE(form->MainMenu->AutoHotkeys);
}

// Looks each listed name up among the form's menu items without regard to case. A count of 0 means
// that an item has gone, 2 or more that a name is used twice.
TEST_F(MainWindowTest, EveryNameInUseIsOneItem)
{
    for (const char* name : kNamesInUse) {
        int found = 0;
        for (int i = 0; i < form->ComponentCount(); ++i)
            if (dynamic_cast<TMenuItem*>(form->Components(i)) && SameText(form->Components(i)->Name(), name)) ++found;
        EXPECT_EQ(found, 1) << name;
    }
    // No two components share a name.
    std::set<std::string> names;
    // Uppercasing makes names that differ only in case collide in the set. Unnamed components are
    // left out, since several of them would otherwise count as duplicates.
    for (int i = 0; i < form->ComponentCount(); ++i) {
        const std::string& name = form->Components(i)->Name();
        if (!name.empty()) {
            EXPECT_TRUE(names.insert(UpperCase(name)).second) << name;
        }
    }
}

// The recorded list holds a value per item name, 1 for visible and 0 for hidden, and has as many
// entries as the menu table has rows.
TEST_F(MainWindowTest, VisibilityIsRecordedPerItemAfterTheLayouts)
{
    const TStringList* visibility = form->MenuVisibility();
    ASSERT_NE(visibility, nullptr);
    EXPECT_EQ(visibility->Count(), static_cast<int>(desk::MainFormMenuRowCount));
    EXPECT_EQ(visibility->Values("FileItem"), "1");
    // Values gives an empty string for a name that is not in the list, so "0" shows that the item
    // is recorded and hidden.
    EXPECT_EQ(visibility->Values("MenuStyleChange"), "0");
    EXPECT_EQ(visibility->Values("ShopItem"), "0");
    EXPECT_EQ(visibility->Values("MenuNavBar"), "1");
}

}  // namespace
