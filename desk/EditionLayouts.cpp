// The menus of each edition and mode, and the menus of the open account set.
//
// The edition layouts are data: the items each edition hides, shows and renames, in the order
// they are changed. An entry "X/*" stands for every direct sub-item of X in index order,
// "X/*-A,B" for those but A and B; "X#0" hides X and clears its Tag (so that the dispatcher's
// hidden-item refusal no longer finds it under that command).
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "desk/MainForm.h"
#include "packages/QB_Public/QB_Public.h"
#include "platform/core/SysUtils.h"

using namespace vcl;

namespace {

struct TEditionLayout {
    bool (*Holds)();
    const char* Predicate;
    std::vector<const char*> Hidden;
    std::vector<const char*> Shown;
    std::vector<std::pair<const char*, const char*>> Captions;
};

// The first layout whose predicate holds is the edition's.
const std::vector<TEditionLayout>& editionLayouts()
{
    static const std::vector<TEditionLayout> layouts = {
    {IsBrisk_Surge, "IsBrisk_Surge",
     {"N130", "N119", "N133", "N134", "N135", "N147", "N318", "N319", "N321", "N322", "mnuQyzy", "mnuQyzyLine", "W2", "W2/*", "L2", "N285", "N286", "N289", "N291", "N49", "InitAstTypeItem", "InitAstDeInItem", "InitUsedTypeItem", "MenuItem6", "InitFixedItem", "MenuNavBar", "N110", "N111", "N112", "N113", "N114", "N115", "N116", "N57", "N136", "N142", "MenuItem3", "ValuedRecieved", "N39", "N193", "SetGoodsDiscount", "NSetGoodsPrice", "NSetGoodsPrice1", "DeputeSaleInit", "DeputeSaleInitItem", "muValuedRecieveInit", "muValuedRecievedInit", "mnCWHTExport", "N148", "BillManageitem", "PSItem", "PSReportItem", "PresentReportItem", "mnuPurBillRep", "mnuPurBillRepLine", "mnuSaleBillRep", "mnuSaleBillRepLine", "OA1", "OA1/*", "muTools", "muToolsLine"},
     {},
     {{"MenuStyleChange", "显示导航图"}}},
    {IsMWNovaCrest_Surge, "IsMWNovaCrest_Surge",
     {"N119", "N130", "OA1", "OA1/*"},
     {"N318", "N319", "N321", "N322"},
     {}},
    {IsMWNovaVantor_Surge, "IsMWNovaVantor_Surge",
     {"N390#0", "N389", "memO1"},
     {"N318", "N319", "N321", "N322"},
     {}},
    {IsBrisk, "IsBrisk",
     {"memO1", "N118", "N390", "N130", "N131", "N132", "N119", "N133", "N134", "N135", "N147", "W2", "W2/*", "L2", "N285", "N286", "N289", "N291", "P7", "N294", "N49", "InitAstTypeItem", "InitAstDeInItem", "InitUsedTypeItem", "MenuItem6", "InitFixedItem", "MenuNavBar", "N110", "N111", "N112", "N113", "N114", "N115", "N116", "N57", "N136", "N142", "MenuItem3", "ValuedRecieved", "N39", "N193", "SetGoodsDiscount", "NSetGoodsPrice", "NSetGoodsPrice1", "DeputeSaleInit", "DeputeSaleInitItem", "muValuedRecieveInit", "muValuedRecievedInit", "mnCWHTExport", "N148", "BillManageitem", "PSItem", "PSReportItem", "PresentReportItem", "N318", "N319", "N321", "N322", "N323", "N323/*", "OA1", "OA1/*", "muTools", "muToolsLine"},
     {},
     {{"MenuStyleChange", "显示导航图"}}},
    {IsMWNovaCrest, "IsMWNovaCrest",
     {"memO1", "N118", "N390", "N130", "N131", "N132", "N119", "N133", "N134", "N135", "N147", "N318", "N319", "N321", "N322", "N323", "N323/*", "OA1", "OA1/*"},
     {},
     {}},
    {IsMWNovaVantor, "IsMWNovaVantor",
     {"N323", "N323/*", "OA1", "OA1/*"},
     {"N318", "N319", "N321", "N322"},
     {}},
    {IsMWNovaWeave, "IsMWNovaWeave",
     {"N390#0", "N389", "memO1"},
     {"N318", "N319", "N321", "N322"},
     {}},
    {IsMWNovaQuay, "IsMWNovaQuay",
     {"W2", "W2/*", "N39", "N193", "POSBatchDItem", "MenuNavBar", "DeputeSaleInit", "DeputeSaleInitItem"},
     {"ShopItem", "N154"},
     {{"MenuStyleChange", "显示导航图"}}},
    {IsMWKiosk, "IsMWKiosk",
     {"W2", "W2/*", "DeputeSaleInit", "N39", "N193", "POSBatchDItem", "MenuNavBar", "DeputeSaleInitItem"},
     {},
     {{"MenuStyleChange", "显示导航图"}}},
    {IsMWForge, "IsMWForge",
     {"W2", "W2/*", "DeputeSaleInit", "DeputeSaleInitItem", "SetGoodsDiscount", "N39", "N193", "InProductItem", "MenuNavBar", "NPOSReport", "N104"},
     {},
     {{"MenuStyleChange", "显示导航图"}}},
    {IsMWLyra, "IsMWLyra",
     {"P7", "N294", "P6", "N31", "N78", "MoneyItem", "SubjectItem", "UnitItem", "GCMethodItem", "SATItem", "NSetGoodsPrice", "DueEventItem", "CredBriefItem", "SaleOrderItem", "DepositItem", "OrderItem", "DrawItemItem", "BackDrawItem", "N49", "InOutItem", "N87", "RepControl", "N147", "MenuItem14", "N12", "N57", "S1", "N256", "N12/*", "N57/*", "S1/*", "N256/*", "S2/*-DetailSum,N45,N32,GoodsSum,SaleDayRpt,ClientReport,SaleYearRpt", "P1/*-ReveiveRpt,ShouldPayRpt,D1,OrderRcvRpt", "C1/*-StoreMonthRpt,VendorSum,N117", "N42", "N43", "G1", "Pepole", "BankSumItem", "N26", "N29", "N76", "L2", "N396", "N396/*", "W2", "W2/*", "InitAstTypeItem", "InitAstDeInItem", "InitUsedTypeItem", "MenuItem6", "InitFixedItem", "MenuNavBar", "N105", "N110", "N116", "N136", "N142", "MenuItem3", "ValuedRecieved", "N39", "N193", "SetGoodsDiscount", "NSetGoodsPrice1", "DeputeSaleInit", "DeputeSaleInitItem", "mnCWExport", "mnCWHTExport", "N148"},
     {},
     {{"A1", "应收帐款"}, {"N44", "应收帐款汇总表"}, {"N36", "应付帐款"}, {"N17", "应付帐款汇总表"}, {"BankDetail", "现金银行日记帐"}, {"MenuStyleChange", "显示导航图"}}},
    {IsMWNovaArbor, "IsMWNovaArbor",
     {"N12", "N57", "S1", "OA1", "MoneyItem", "SubjectItem", "CredBriefItem", "MenuItem14", "mnCWExport", "mnCWHTExport", "mnCWGBExport", "P6", "N330", "OA1/*"},
     {"N323", "N323/*", "N390", "N389"},
     {}},
    {IsMWBarter, "IsMWBarter",
     {"N12", "N57", "S1", "N256", "PSItem", "PSReportItem", "SubjectItem", "CredBriefItem", "MenuItem14", "P6", "mnCWExport", "mnCWGBExport", "mnCWHTExport", "MoneyItem"},
     {},
     {}},
    };
    return layouts;
}

// The items whose visibility an account set of a branch takes away, and a head office's
// account set gives back as the edition's layout left it.
constexpr const char* kAccountSetItems[] = {
    "N94",          "N103",          "OptionItem",    "TestDataItem",     "Z2",                "ShopItem",    "J1",
    "VouPostItem",  "ReArrayItem",   "N62",           "PLItem",           "TiaohuiItem",       "CloseOffItem", "N20",
    "DiaryLedgerItem", "DetailLedgerItem", "MultiBarItem", "GeneralLedgerItem", "SubGatherItem", "TryTableItem", "N65",
    "SelfReportItem", "N61",          "mnCWExport",    "mnCWHTExport",     "mnCWGBExport",      "SubChangeItem", "StoreMonthRpt",
    "VendorSum",    "N100",          "N243",          "N149",             "N150",              "N276",        "N280",
    "N409",         "N66",           "mnuQyzy",       "N406",             "DepreciateItem",    "AntiDeprItem",
};

// Items shown exactly in point-of-sale mode.
constexpr const char* kPosItems[] = {
    "NPOSClass1", "NMachineList1", "POSVIPMenuItem1", "POSVIPMenuItem", "MachineList", "POSClass", "NPOSBill",
    "NOperatorTurnIn", "NPOSDiarlyClose", "NPOSCloseBill", "NPOSReport", "POSOrder", "MPOSOP", "DPOSOP", "MPOSSale",
    "DPOSOPSale", "DPOSGoodsSale", "WastePOS", "MPOSTurnIn", "DPOSTurnIn", "OperatorListRpt", "MachineListRpt", "N103",
    "N104", "POSItem",
};

// Items shown exactly in network mode, and exactly when not in it.
constexpr const char* kNetworkItems[] = {"N80", "N81"};
constexpr const char* kSingleMachineItems[] = {"BackupItem",      "InitBackupItem", "RestoreItem",
                                               "InitRestoreItem", "AccSetUpItem",   "AccSetUpgradeItem"};

// Items of the shop centre (g_bMwiServerFlag).
constexpr const char* kShopCentreItems[] = {"SaleCenterItem",  "PurChaseCenterItem", "StoreCenterItem", "N137",
                                            "ShopBankSumItem", "ShopBankDetailItem", "N230"};

}  // namespace

TMenuItem* TMainForm::layoutItem(std::string_view name) const
{
    TMenuItem* item = MenuItemNamed(name);
    if (!item) throw Exception("The main menu has no item " + std::string(name));
    return item;
}

void TMainForm::setItemsVisible(std::initializer_list<const char*> names, bool visible)
{
    for (const char* name : names) layoutItem(name)->SetVisible(visible);
}

void TMainForm::ApplyPosAndNetworkItems(bool pos, bool network)
{
    for (const char* name : kNetworkItems) layoutItem(name)->SetVisible(network);
    for (const char* name : kSingleMachineItems) layoutItem(name)->SetVisible(!network);
    setItemsVisible({"NSetGoodsPrice1", "NSetGoodsPrice"}, true);
    layoutItem("NSetPOSStore")->SetVisible(false);
    for (const char* name : kPosItems) layoutItem(name)->SetVisible(pos);
    layoutItem("POSBatchDItem")->SetVisible(pos && !IsMWNovaQuay() && !IsMWKiosk());
}

void TMainForm::applyLayoutEntry(std::string_view entry, bool visible)
{
    const size_t under = entry.find("/*");
    if (under == std::string_view::npos) {
        const bool clearTag = entry.size() > 2 && entry.substr(entry.size() - 2) == "#0";
        TMenuItem* item = layoutItem(clearTag ? entry.substr(0, entry.size() - 2) : entry);
        item->SetVisible(visible);
        if (clearTag) item->Tag = 0;
        return;
    }
    // Every direct sub-item, but the ones named after "-".
    std::vector<std::string> except;
    if (entry.size() > under + 3 && entry[under + 2] == '-') {
        const std::string_view names = entry.substr(under + 3);
        size_t start = 0;
        while (start <= names.size()) {
            const size_t comma = std::min(names.find(',', start), names.size());
            except.emplace_back(names.substr(start, comma - start));
            start = comma + 1;
        }
    }
    TMenuItem* parent = layoutItem(entry.substr(0, under));
    for (int i = 0; i < parent->Count(); ++i) {
        TMenuItem* child = parent->Items(i);
        if (std::find(except.begin(), except.end(), child->Name()) == except.end()) child->SetVisible(visible);
    }
}

void TMainForm::ApplyEditionLayout()
{
    for (const TEditionLayout& layout : editionLayouts()) {
        if (!layout.Holds()) continue;
        for (const char* entry : layout.Hidden) applyLayoutEntry(entry, false);
        for (const char* entry : layout.Shown) applyLayoutEntry(entry, true);
        for (const auto& [name, caption] : layout.Captions) layoutItem(name)->SetCaption(QString::fromUtf8(caption));
        return;
    }
}

void TMainForm::ApplyAccountMenus()
{
    const TAccSetData& a = _AccSetData;
    setItemsVisible({"H3", "GCMethodItem"}, a.IsBand != 0);
    layoutItem("N87")->SetVisible(a.IsBranch != 0 && a.IsBand != 0);
    setItemsVisible({"NPOSReport", "N104"}, IsMWNovaPOS());
    for (const char* name : kShopCentreItems) layoutItem(name)->SetVisible(g_bMwiServerFlag);
    setItemsVisible({"N163", "AddOpItem"}, a.IsBranch == 0);
    layoutItem("NSetPOSStore")->SetVisible(false);
    layoutItem("N147")->SetVisible(a.ShopID == 0 && (IsMWNovaVantor() || IsMWNovaCrest_Surge() || IsMWNovaVantor_Surge()));
    layoutItem("BankRep")->SetVisible(GetAccOptionValue("OpenBank") == "1");
    layoutItem("SubChangeItem")->SetVisible(!(GetAccOptionValue("CropID") == "2" || a.ShopID != 0 || IsMWNovaArbor()));
}

void TMainForm::RestoreMenuVisibility()
{
    for (const char* name : kAccountSetItems) RestoreItemVisibility(layoutItem(name));
}

void TMainForm::RestoreItemVisibility(TMenuItem* item)
{
    if (_AccSetData.ShopID != 0) {
        item->SetVisible(false);
        return;
    }
    // A name the list does not hold reads as "", which hides the item.
    const std::string value = FMenuVisibility ? FMenuVisibility->Values(item->Name()) : std::string();
    item->SetVisible(value == "1");
}
