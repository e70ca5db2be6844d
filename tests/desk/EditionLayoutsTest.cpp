// The menus of the editions and modes, and of the open account set: every menu item's
// visibility, caption and Tag after the main window's construction, for every edition layout
// (and none) in point-of-sale and network mode or not; the account set's items; and the
// visibility restored for a branch's and a head office's account set.
#include <map>
#include <set>
#include <sstream>

#include "MainWindowFixture.h"
#include "desk/MainFormMenus.h"
#include "desk/Menuhandler.h"

using namespace vcl;

namespace {

// An item's state.
struct TState {
    bool Visible;
    std::string Caption;
    int Tag;
    // Compares all three members, so a wrong caption or Tag counts as much as a wrong visibility.
    bool operator==(const TState&) const = default;
};
std::ostream& operator<<(std::ostream& os, const TState& s) { return os << (s.Visible ? "shown" : "hidden") << " \"" << s.Caption << "\" " << s.Tag; }

// What the layouts change, edition by edition, in order: "-X" hides X, "+X" shows it; "X/*"
// stands for every item directly under X, "X/*!A!B" for those but A and B; "#0" clears the
// Tag; "=X:text" is a caption.
struct TLayout {
    // One name from the settings' Predicates list, compared whole: "Brisk" does not match
    // "Brisk_Surge".
    const char* Predicate;
    // Applied from left to right, split at blanks, so neither a name nor a caption may contain
    // one.
    const char* Changes;
};
const TLayout kLayouts[] = {
    {"Brisk_Surge",
     "-N130 -N119 -N133 -N134 -N135 -N147 -N318 -N319 -N321 -N322 -mnuQyzy -mnuQyzyLine -W2 -W2/* -L2 -N285 -N286 -N289 -N291 -N49 -InitAstTypeItem -InitAstDeInItem -InitUsedTypeItem -MenuItem6 -InitFixedItem -MenuNavBar -N110 -N111 -N112 -N113 -N114 -N115 -N116 -N57 -N136 -N142 -MenuItem3 -ValuedRecieved -N39 -N193 -SetGoodsDiscount -NSetGoodsPrice -NSetGoodsPrice1 -DeputeSaleInit -DeputeSaleInitItem -muValuedRecieveInit -muValuedRecievedInit -mnCWHTExport -N148 -BillManageitem -PSItem -PSReportItem -PresentReportItem -mnuPurBillRep -mnuPurBillRepLine -mnuSaleBillRep -mnuSaleBillRepLine -OA1 -OA1/* -muTools -muToolsLine =MenuStyleChange:显示导航图"},
    {"MWNovaCrest_Surge",
     "-N119 -N130 -OA1 -OA1/* +N318 +N319 +N321 +N322"},
    {"MWNovaVantor_Surge",
     "-N390#0 -N389 -memO1 +N318 +N319 +N321 +N322"},
    {"Brisk",
     "-memO1 -N118 -N390 -N130 -N131 -N132 -N119 -N133 -N134 -N135 -N147 -W2 -W2/* -L2 -N285 -N286 -N289 -N291 -P7 -N294 -N49 -InitAstTypeItem -InitAstDeInItem -InitUsedTypeItem -MenuItem6 -InitFixedItem -MenuNavBar -N110 -N111 -N112 -N113 -N114 -N115 -N116 -N57 -N136 -N142 -MenuItem3 -ValuedRecieved -N39 -N193 -SetGoodsDiscount -NSetGoodsPrice -NSetGoodsPrice1 -DeputeSaleInit -DeputeSaleInitItem -muValuedRecieveInit -muValuedRecievedInit -mnCWHTExport -N148 -BillManageitem -PSItem -PSReportItem -PresentReportItem -N318 -N319 -N321 -N322 -N323 -N323/* -OA1 -OA1/* -muTools -muToolsLine =MenuStyleChange:显示导航图"},
    {"MWNovaCrest",
     "-memO1 -N118 -N390 -N130 -N131 -N132 -N119 -N133 -N134 -N135 -N147 -N318 -N319 -N321 -N322 -N323 -N323/* -OA1 -OA1/*"},
    {"MWNovaVantor",
     "-N323 -N323/* -OA1 -OA1/* +N318 +N319 +N321 +N322"},
    {"MWNovaWeave",
     "-N390#0 -N389 -memO1 +N318 +N319 +N321 +N322"},
    {"MWNovaQuay",
     "-W2 -W2/* -N39 -N193 -POSBatchDItem -MenuNavBar -DeputeSaleInit -DeputeSaleInitItem +ShopItem +N154 =MenuStyleChange:显示导航图"},
    {"MWKiosk",
     "-W2 -W2/* -DeputeSaleInit -N39 -N193 -POSBatchDItem -MenuNavBar -DeputeSaleInitItem =MenuStyleChange:显示导航图"},
    {"MWForge",
     "-W2 -W2/* -DeputeSaleInit -DeputeSaleInitItem -SetGoodsDiscount -N39 -N193 -InProductItem -MenuNavBar -NPOSReport -N104 =MenuStyleChange:显示导航图"},
    {"MWLyra",
     "-P7 -N294 -P6 -N31 -N78 -MoneyItem -SubjectItem -UnitItem -GCMethodItem -SATItem -NSetGoodsPrice -DueEventItem -CredBriefItem -SaleOrderItem -DepositItem -OrderItem -DrawItemItem -BackDrawItem -N49 -InOutItem -N87 -RepControl -N147 -MenuItem14 -N12 -N57 -S1 -N256 -N12/* -N57/* -S1/* -N256/* -S2/*!DetailSum!N45!N32!GoodsSum!SaleDayRpt!ClientReport!SaleYearRpt -P1/*!ReveiveRpt!ShouldPayRpt!D1!OrderRcvRpt -C1/*!StoreMonthRpt!VendorSum!N117 -N42 -N43 -G1 -Pepole -BankSumItem -N26 -N29 -N76 -L2 -N396 -N396/* -W2 -W2/* -InitAstTypeItem -InitAstDeInItem -InitUsedTypeItem -MenuItem6 -InitFixedItem -MenuNavBar -N105 -N110 -N116 -N136 -N142 -MenuItem3 -ValuedRecieved -N39 -N193 -SetGoodsDiscount -NSetGoodsPrice1 -DeputeSaleInit -DeputeSaleInitItem -mnCWExport -mnCWHTExport -N148 =A1:应收帐款 =N44:应收帐款汇总表 =N36:应付帐款 =N17:应付帐款汇总表 =BankDetail:现金银行日记帐 =MenuStyleChange:显示导航图"},
    {"MWNovaArbor",
     "-N12 -N57 -S1 -OA1 -MoneyItem -SubjectItem -CredBriefItem -MenuItem14 -mnCWExport -mnCWHTExport -mnCWGBExport -P6 -N330 -OA1/* +N323 +N323/* +N390 +N389"},
    {"MWBarter",
     "-N12 -N57 -S1 -N256 -PSItem -PSReportItem -SubjectItem -CredBriefItem -MenuItem14 -P6 -mnCWExport -mnCWGBExport -mnCWHTExport -MoneyItem"},

};

// These follow POS mode before the layout is applied, and the layout can still override them:
// MWForge hides NPOSReport and N104 even with MWNovaPOS set. POSBatchDItem is not in the list
// because two editions hide it in POS mode as well.
const char* const kPosItems[] = {"NPOSClass1", "NMachineList1", "POSVIPMenuItem1", "POSVIPMenuItem", "MachineList", "POSClass",
                                 "NPOSBill", "NOperatorTurnIn", "NPOSDiarlyClose", "NPOSCloseBill", "NPOSReport", "POSOrder",
                                 "MPOSOP", "DPOSOP", "MPOSSale", "DPOSOPSale", "DPOSGoodsSale", "WastePOS", "MPOSTurnIn",
                                 "DPOSTurnIn", "OperatorListRpt", "MachineListRpt", "N103", "N104", "POSItem"};

// The menus as designed, and the items under each item in their order.
struct TDesign {
    std::map<std::string, TState> Items;
    std::map<std::string, std::vector<std::string>> Children;
};
// Built from the menu table on the first call and shared afterwards. expected() changes a copy, so
// one edition's changes do not reach the next.
const TDesign& design()
{
    static const TDesign d = [] {
        TDesign out;
        for (size_t i = 0; i < desk::MainFormMenuRowCount; ++i) {
            const desk::TMenuRow& r = desk::MainFormMenuRows[i];
            out.Items[r.Name] = TState{r.Visible, r.Caption, r.Tag};
            // An empty parent name marks a top-level item, which is nobody's child.
            if (*r.Parent) out.Children[r.Parent].push_back(r.Name);
        }
        return out;
    }();
    return d;
}

// The state every item should have after the construction.
std::map<std::string, TState> expected(const std::string& predicates, bool pos, bool network)
{
    // The steps below override one another in order: the design, then the fixed settings and the
    // modes, then the edition's layout. NSetGoodsPrice1, for example, is shown here first and
    // hidden again by Brisk's row.
    std::map<std::string, TState> s = design().Items;
    // The ASSERT leaves only the lambda. A misspelt name is thus reported and skipped, where
    // s[name] alone would quietly add a new item to the map.
    auto set = [&](const std::string& name, bool visible) {
        ASSERT_TRUE(s.count(name)) << name;
        s[name].Visible = visible;
    };
    set("MenuNavBar", true);
    set("N80", network);
    set("N81", network);
    // These are the opposite of N80 and N81: shown in single mode, hidden in network mode.
    for (const char* n : {"BackupItem", "InitBackupItem", "RestoreItem", "InitRestoreItem", "AccSetUpItem", "AccSetUpgradeItem"}) set(n, !network);
    set("NSetGoodsPrice1", true);
    set("NSetGoodsPrice", true);
    set("NSetPOSStore", false);
    for (const char* n : kPosItems) set(n, pos);
    std::set<std::string> holds;
    std::stringstream in(predicates);
    // Whole names between commas. POS mode without an edition gives ",MWNovaPOS", which yields an
    // empty name and MWNovaPOS; the empty one matches no layout.
    for (std::string p; std::getline(in, p, ',');) holds.insert(p);
    set("POSBatchDItem", pos && !holds.count("MWNovaQuay") && !holds.count("MWKiosk"));

    for (const TLayout& layout : kLayouts) {
        if (!holds.count(layout.Predicate)) continue;
        std::stringstream changes(layout.Changes);
        for (std::string c; changes >> c;) {
            if (c[0] == '=') {
                const size_t colon = c.find(':');
                // For "=A1:应收帐款" the colon is at index 3, so the name is the two characters from
                // index 1, "A1", and the caption is everything after the colon. The item's
                // visibility stays as it was.
                s.at(c.substr(1, colon - 1)).Caption = c.substr(colon + 1);
                continue;
            }
            const bool visible = c[0] == '+';
            std::string name = c.substr(1);
            // "-N390#0" loses its last two characters and becomes N390 with Tag 0. It then goes on
            // as a plain change, so the item is hidden too.
            if (name.size() > 2 && name.substr(name.size() - 2) == "#0") {
                name.resize(name.size() - 2);
                s.at(name).Tag = 0;
            }
            const size_t under = name.find("/*");
            if (under == std::string::npos) {
                set(name, visible);
                continue;
            }
            const std::string except = name.substr(under + 2) + "!";
            // Reaches one level down; items deeper in the menu keep their state unless the row
            // names them or their parent.
            for (const std::string& child : design().Children.at(name.substr(0, under)))
                if (except.find("!" + child + "!") == std::string::npos) set(child, visible);
        }
        // Only one layout applies, even when the predicates hold several editions.
        break;
    }
    return s;
}

// Each test calls Settings first and then reads the menu items from form by name. State gives all
// that a layout can change in an item; Visible serves the tests that look at visibility alone.
class EditionLayouts : public desktest::MainWindowTest {
protected:
    void Settings(const std::string& predicates, bool network, const std::string& more = {})
    {
        // more is appended after the [Edition] lines, so text for another section has to start
        // with that section's header, as the [AccOptions] text of TheAccountSetsItems does.
        Reopen("[Edition]\nPredicates=" + predicates + "\nNetwork=" + (network ? "1" : "0") + "\n" + more);
    }
    TState State(const std::string& name)
    {
        TMenuItem* item = form->MenuItemNamed(name);
        return TState{item->Visible(), item->Caption().toStdString(), static_cast<int>(item->Tag)};
    }
    bool Visible(const std::string& name) { return form->MenuItemNamed(name)->Visible(); }
};

TEST_F(EditionLayouts, EveryItemAfterTheLayoutOfTheEditionAndTheModes)
{
    // No edition, the 13 layouts and two combinations make 16 entries. With POS and network mode
    // each on and off, that is 64 settings, each compared over every item of the menu table.
    std::vector<std::string> editions = {""};
    for (const TLayout& l : kLayouts) editions.push_back(l.Predicate);
    // The first layout in order decides; POS mode is a predicate of its own.
    editions.push_back("MWNovaVantor,Brisk");
    // In both combinations the second name has the earlier row in kLayouts: Brisk stands before
    // MWNovaVantor, MWNovaQuay before MWBarter. A choice by the order of the predicates would fail
    // here.
    editions.push_back("MWBarter,MWNovaQuay");
    for (const std::string& edition : editions) {
        for (bool pos : {false, true}) {
            for (bool network : {false, true}) {
                const std::string predicates = edition + (pos ? ",MWNovaPOS" : "");
                Settings(predicates, network);
                const auto want = expected(predicates, pos, network);
                int wrong = 0;
                for (const auto& [name, state] : want) {
                    const TState got = State(name);
                    if (got == state) continue;
                    // Names at most five items per setting, since one wrong layout can upset
                    // dozens; the check after the loop gives the full number.
                    if (++wrong <= 5) ADD_FAILURE() << predicates << (network ? " network " : " single ") << name << ": " << got << ", not " << state;
                }
                EXPECT_EQ(wrong, 0) << predicates << (network ? " network" : " single");
            }
        }
    }
}

// All three editions hide N390. What differs is its Tag, 0 or 325, and the refusal of command 325
// goes with it. Brisk's row hides N118 as well, while the other two rows leave that item alone.
TEST_F(EditionLayouts, TheHiddenMemoOfTwoEditionsLeavesItsCommandReachable)
{
    // Weave and Vantor_Surge hide N390 with Tag 0: 325 is still served through N118.
    for (const char* edition : {"MWNovaWeave", "MWNovaVantor_Surge"}) {
        Settings(edition, false);
        EXPECT_EQ(form->MenuItemNamed("N390")->Tag, 0) << edition;
        EXPECT_FALSE(IsRefusedByHiddenItem(325)) << edition;
    }
    // Brisk hides N390 with its Tag: the memo is refused.
    Settings("Brisk", false);
    EXPECT_EQ(form->MenuItemNamed("N390")->Tag, 325);
    EXPECT_TRUE(IsRefusedByHiddenItem(325));
}

TEST_F(EditionLayouts, TheAccountSetsItems)
{
    struct Case {
        const char* Predicates;
        int IsBand, Branch, ShopID;
        bool ShopCentre;
        const char* Options;
        // The items this case checks, with the visibility expected after ApplyAccountMenus; items
        // left out are not compared.
        std::map<std::string, bool> Visible;
    };
    // These follow ShopCentre alone in every case, so they are checked apart from the cases' own
    // maps.
    const std::vector<std::string> centre = {"SaleCenterItem", "PurChaseCenterItem", "StoreCenterItem", "N137",
                                             "ShopBankSumItem", "ShopBankDetailItem", "N230"};
    // N87 is expected only where IsBand and Branch are both 1; rows with just one of them set
    // expect it hidden. N163 and AddOpItem, where listed, are the opposite of Branch. BankRep
    // follows OpenBank=1, and so does SubChangeItem except under MWNovaArbor, which expects it
    // hidden although OpenBank is 1.
    const Case cases[] = {
        {"", 0, 0, 0, false, "OpenBank=1\nCropID=1",
         {{"H3", false}, {"GCMethodItem", false}, {"N87", false}, {"NPOSReport", false}, {"N104", false}, {"N163", true},
          {"AddOpItem", true}, {"NSetPOSStore", false}, {"N147", false}, {"BankRep", true}, {"SubChangeItem", true}}},
        {"MWNovaVantor,MWNovaPOS", 1, 0, 0, true, "OpenBank=0\nCropID=2",
         {{"H3", true}, {"GCMethodItem", true}, {"N87", false}, {"NPOSReport", true}, {"N104", true}, {"N163", true},
          {"N147", true}, {"BankRep", false}, {"SubChangeItem", false}}},
        {"MWNovaCrest_Surge", 1, 1, 0, false, "OpenBank=1",
         {{"N87", true}, {"N163", false}, {"AddOpItem", false}, {"N147", true}, {"SubChangeItem", true}}},
        {"MWNovaVantor_Surge", 0, 1, 3, false, "",
         {{"N87", false}, {"N147", false}, {"BankRep", false}, {"SubChangeItem", false}}},
        {"MWNovaArbor", 0, 0, 0, false, "OpenBank=1",
         {{"N147", false}, {"SubChangeItem", false}, {"BankRep", true}}},
        // The comparison is exact, as texts: "01" is not "1" (the settings file trims blanks, so
        // a blank before the 1 cannot be written there).
        {"MWNovaCrest", 0, 0, 0, false, "OpenBank=01", {{"N147", false}, {"BankRep", false}}},
    };
    for (const Case& c : cases) {
        Settings(c.Predicates, false, std::string("[AccOptions]\n") + c.Options + "\n");
        // Set after Settings has opened the window, so it is the direct call of ApplyAccountMenus
        // below that has to bring these values into the menu.
        _AccSetData.IsBand = static_cast<uint8_t>(c.IsBand);
        _AccSetData.IsBranch = static_cast<uint8_t>(c.Branch);
        _AccSetData.ShopID = c.ShopID;
        g_bMwiServerFlag = c.ShopCentre;
        // Everything shown first: the method decides each item either way.
        for (const auto& [name, visible] : c.Visible) form->MenuItemNamed(name)->SetVisible(!visible);
        // Every checked item starts from the opposite of its expected state: one expected hidden
        // is shown first, and the other way round. An item the method did not touch would
        // therefore fail.
        for (const std::string& name : centre) form->MenuItemNamed(name)->SetVisible(!c.ShopCentre);
        form->ApplyAccountMenus();
        for (const auto& [name, visible] : c.Visible) EXPECT_EQ(Visible(name), visible) << c.Predicates << " " << name;
        for (const std::string& name : centre) EXPECT_EQ(Visible(name), c.ShopCentre) << c.Predicates << " " << name;
    }
    // Both are globals of the test process, so they go back to their defaults before another test
    // runs.
    g_bMwiServerFlag = false;
    _AccSetData = TAccSetData();
}

// What the test below expects to be hidden for ShopID 7 and set back for ShopID 0. FileItem and
// N119 are deliberately not in it: they show that other items are left alone.
const char* const kAccountSetItems[] = {
    "N94", "N103", "OptionItem", "TestDataItem", "Z2", "ShopItem", "J1", "VouPostItem", "ReArrayItem", "N62", "PLItem",
    "TiaohuiItem", "CloseOffItem", "N20", "DiaryLedgerItem", "DetailLedgerItem", "MultiBarItem", "GeneralLedgerItem",
    "SubGatherItem", "TryTableItem", "N65", "SelfReportItem", "N61", "mnCWExport", "mnCWHTExport", "mnCWGBExport",
    "SubChangeItem", "StoreMonthRpt", "VendorSum", "N100", "N243", "N149", "N150", "N276", "N280", "N409", "N66",
    "mnuQyzy", "N406", "DepreciateItem", "AntiDeprItem"};

TEST_F(EditionLayouts, RestoredVisibilityForABranchAndAHeadOffice)
{
    // Brisk_Surge hides some of the 41 items (mnuQyzy, mnCWHTExport); without POS N103 is hidden.
    Settings("Brisk_Surge", false);
    std::map<std::string, bool> afterLayout;
    // The reference is taken from the window itself, not from expected(), so the test covers the
    // restoring and not the layout.
    for (const char* name : kAccountSetItems) afterLayout[name] = Visible(name);
    // The snapshot has to hold hidden items as well as shown ones, or a method that simply showed
    // all 41 would pass the head office check below.
    EXPECT_FALSE(afterLayout["mnuQyzy"]);
    EXPECT_FALSE(afterLayout["N103"]);
    EXPECT_FALSE(afterLayout["ShopItem"]);  // hidden as designed
    EXPECT_TRUE(afterLayout["N94"]);

    // A branch's account set: all 41 hidden.
    _AccSetData.ShopID = 7;
    form->RestoreMenuVisibility();
    for (const char* name : kAccountSetItems) EXPECT_FALSE(Visible(name)) << name;
    EXPECT_TRUE(Visible("FileItem"));

    // A head office's: exactly the state after the layout, whatever came between.
    _AccSetData.ShopID = 0;
    // Shown by hand, the items no longer match the snapshot: mnuQyzy, for one, has to be hidden
    // again, while N94 has to stay shown.
    for (const char* name : kAccountSetItems) form->MenuItemNamed(name)->SetVisible(true);
    form->MenuItemNamed("N119")->SetVisible(true);  // not one of the 41: stays as it is
    form->RestoreMenuVisibility();
    for (const char* name : kAccountSetItems) EXPECT_EQ(Visible(name), afterLayout[name]) << name;
    // Brisk_Surge's layout hides N119, so restoring the whole layout and not just the 41 items
    // would have hidden it again.
    EXPECT_TRUE(Visible("N119"));
    _AccSetData = TAccSetData();
}

}  // namespace
