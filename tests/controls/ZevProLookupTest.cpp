// The lookup combo with a button panel: the buttons' places and captions, the panel below,
// above and between grid and edit, and a button's click.
#include "ControlFormTest.h"
#include "controls/ZevDBCtrls.h"
#include "platform/ui/Hooks.h"

using namespace vcl;
using namespace controls;
using ctltest::ClickAt;
using ctltest::PressDropButton;

class PanelLookup : public ctltest::FormTest {
protected:
    void SetUp() override
    {
        FormTest::SetUp();
        ctltest::Fill(*t.DataSet, {{"CODE", 10}, {"NAME", 20}}, {{1, "01", "苹果"}, {2, "02", "香蕉"}});
        combo = Place<TZevProDBLookupCombo>(10, 10, 160, 24);
        combo->SetComboDBMode(cdmUnBind);
        combo->SetDisplayField("NAME");
        combo->SetLookupField("CODE");
        combo->SetGridDataSource(t.Source.get());
        other = Place<TEdit>(10, 220, 100, 24);
    }
    void TearDown() override
    {
        combo->HidePopup();
        FormTest::TearDown();
        EXPECT_FALSE(PopupHooksInstalled());
    }
    void Buttons(std::initializer_list<const char*> lines)
    {
        TStrings list;
        for (const char* l : lines) list.Add(QString::fromUtf8(l));
        combo->SetPBs(list);
    }
    // Left, width and caption of each button.
    std::vector<std::tuple<int, int, QString>> Layout() const
    {
        std::vector<std::tuple<int, int, QString>> out;
        for (int i = 0; i < combo->ButtonCount(); ++i) {
            TZevPanelButton* b = combo->Buttons(i);
            out.emplace_back(b->Left(), b->Width(), b->Caption());
        }
        return out;
    }
    using L = std::vector<std::tuple<int, int, QString>>;

    ctltest::TestTable t;
    TZevProDBLookupCombo* combo = nullptr;
    TEdit* other = nullptr;
};

TEST_F(PanelLookup, ButtonsShareThePanelWithGapsOrTakeTheirOwnWidth)
{
    combo->SetPWidthMode(pwmCustom);
    EXPECT_EQ(combo->PWidth(), 185);
    EXPECT_EQ(combo->PBHeight(), 22);
    Buttons({"新增", "修改", "删除"});
    ShowActive();
    PressDropButton(combo);
    ASSERT_TRUE(combo->Panel()->Visible());
    EXPECT_EQ(Layout(), (L{{0, 61, "新增"}, {61, 61, "修改"}, {122, 61, "删除"}}));
    EXPECT_EQ(combo->Buttons(0)->Height(), 20);
    combo->SetPBHeight(30);
    EXPECT_EQ(combo->Buttons(2)->Height(), 28) << "at once";
    combo->HidePopup();
    EXPECT_FALSE(combo->Panel()->Visible());

    // A "#" is not shown and leaves a PBSpace gap after its button; seen at the next popup.
    Buttons({"新增#", "修改", "删除"});
    EXPECT_EQ(combo->ButtonCount(), 0);
    PressDropButton(combo);
    EXPECT_EQ(Layout(), (L{{0, 57, "新增"}, {67, 57, "修改"}, {124, 59, "删除"}}));
    combo->HidePopup();

    combo->SetPBWidthMode(pbwmCustom);
    combo->SetPBSpace(4);
    PressDropButton(combo);
    EXPECT_EQ(Layout(), (L{{0, 50, "新增"}, {54, 50, "修改"}, {104, 50, "删除"}}));
    combo->HidePopup();

    // The panel as wide as the grid.
    combo->SetPWidthMode(pwmGrid);
    PressDropButton(combo);
    EXPECT_EQ(combo->Panel()->Width(), combo->PopupGrid()->Width());
}

TEST_F(PanelLookup, PanelBelowAboveAndBetweenGridAndEdit)
{
    Buttons({"甲", "乙"});
    ShowActive();
    PressDropButton(combo);
    TRect grid = combo->PopupGrid()->BoundsRect();
    TRect panel = combo->Panel()->BoundsRect();
    TPoint p = combo->ClientOrigin();
    EXPECT_EQ(grid.Top, p.Y + combo->Height() - 1);
    EXPECT_EQ(panel.Left, grid.Left);
    EXPECT_EQ(panel.Top, grid.Bottom) << "below the grid";
    combo->HidePopup();

    combo->SetPBPosition(pbpTop);
    PressDropButton(combo);
    grid = combo->PopupGrid()->BoundsRect();
    panel = combo->Panel()->BoundsRect();
    EXPECT_EQ(grid.Top, p.Y + combo->Height() + combo->PBHeight() - 1) << "the grid makes room";
    EXPECT_EQ(panel.Bottom, grid.Top) << "above the grid, under the edit";
    combo->HidePopup();

    // Near the bottom of the screen the grid opens above the edit; the panel stays between.
    combo->SetPBPosition(pbpBottom);
    form->SetBounds(20, Screen->Height() - 120, 400, 300);
    QApplication::processEvents();
    PressDropButton(combo);
    p = combo->ClientOrigin();
    grid = combo->PopupGrid()->BoundsRect();
    panel = combo->Panel()->BoundsRect();
    EXPECT_EQ(grid.Bottom, p.Y - combo->PBHeight() - 1);
    EXPECT_EQ(panel.Top, grid.Bottom);
    EXPECT_EQ(panel.Bottom, p.Y - 1);
    // A press on the panel keeps the popup (its buttons then act).
    EXPECT_TRUE(combo->PopupKeepsPoint(TPoint(panel.Left + 1, panel.Top + 1)));
    EXPECT_FALSE(combo->PopupKeepsPoint(TPoint(panel.Left + 1, panel.Bottom + 40)));
    EXPECT_TRUE(combo->PopupVisible());
}

TEST_F(PanelLookup, AButtonHidesThePopupThenTellsWhichWasPressed)
{
    Buttons({"新增", "#修改#"});
    std::vector<std::pair<int, QString>> clicks;
    combo->OnPBClick = [&](TObject* sender, int index, const QString& caption) {
        EXPECT_EQ(sender, combo);
        EXPECT_FALSE(combo->PopupVisible()) << "hidden first";
        clicks.emplace_back(index, caption);
    };
    ShowActive();
    PressDropButton(combo);
    ClickAt(combo->Buttons(1), QPoint(5, 5));
    EXPECT_FALSE(combo->Panel()->Visible());
    EXPECT_EQ(clicks, (std::vector<std::pair<int, QString>>{{1, "修改"}}));
    // Pictures come from PBImages, a copy per button.
    TImageList images;
    images.SetSize(8, 8);
    images.AddImage(QImage(8, 8, QImage::Format_RGB32));
    combo->SetPBImages(&images);
    PressDropButton(combo);
    EXPECT_FALSE(combo->Buttons(0)->Glyph()->Empty());
    EXPECT_TRUE(combo->Buttons(1)->Glyph()->Empty());
    combo->SetPBImages(nullptr);
    EXPECT_TRUE(combo->Buttons(0)->Glyph()->Empty());
}
