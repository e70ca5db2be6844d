// Screenshots for a person's eye, taken from a real X server (Xvfb): an open lookup combo with
// Chinese rows, a pinyin match and its find hint; an open calendar combo beside one showing
// the long date with its weekday. Written to the build folder; CTest runs them under xvfb-run
// with the xcb platform, elsewhere they are skipped.
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <iostream>

#include "ControlFormTest.h"
#include "controls/ZevDBCtrls.h"
#include "platform/core/DateUtils.h"
#include "tests/support/SavePicture.h"

#ifndef MW_CONTROLS_SCREENSHOT_DIR
#define MW_CONTROLS_SCREENSHOT_DIR "."
#endif

using namespace vcl;
using namespace controls;

namespace {

// The part of the screen around the form and its popups, saved as name; false when it is
// blank.
bool SaveScreen(TForm* form, const char* name)
{
    QTest::qWait(300);  // let the X server show the windows
    QScreen* screen = QGuiApplication::primaryScreen();
    const TRect r = form->BoundsRect();
    const QPixmap shot = screen->grabWindow(0, r.Left - 40, r.Top - 60, r.Width() + 120, r.Height() + 220);
    const QString path = QStringLiteral(MW_CONTROLS_SCREENSHOT_DIR "/") + QString::fromLatin1(name);
    if (!testsupport::SavePng(shot, path)) return false;
    std::cout << "screenshot: " << path.toStdString() << "\n";
    const QImage image = shot.toImage();
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3) colours.insert(image.pixel(x, y));
    return colours.size() > 16;
}

}  // namespace

class ControlsScreenshot : public ctltest::FormTest {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "needs an X server (run under xvfb-run)";
        FormTest::SetUp();
        form->SetCaption(QStringLiteral("商品录入"));
        form->SetBounds(120, 120, 520, 320);
    }
};

TEST_F(ControlsScreenshot, LookupComboWithAPinyinMatchAndTheFindHint)
{
    ctltest::TestTable goods;
    ctltest::Fill(*goods.DataSet, {{"CODE", 10}, {"NAME", 40}},
                  {{1, "0001", "北京烤鸭"}, {2, "0002", "ABC中国茶叶"}, {3, "0003", "中心超市"}, {4, "0004", "大中国百货"},
                   {5, "0005", "光明牛奶 1L"}, {6, "0006", "整个西瓜"}, {7, "0007", "中国银行卡套"}, {8, "0008", "钟表电池"},
                   {9, "0009", "Apple 苹果汁"}, {10, "0010", "长城葡萄酒"}});
    auto* label = Place<TLabel>(20, 150, 60, 20);
    label->SetCaption(QStringLiteral("商品:"));
    auto* combo = Place<TZevDBLookupCombo>(80, 146, 220, 24);
    combo->SetComboDBMode(cdmUnBind);
    combo->SetDisplayField("CODE/* - */NAME");
    combo->SetLookupField("CODE");
    combo->SetGridDataSource(goods.Source.get());
    TColumn* code = combo->GridColumns()->Add();
    code->SetFieldName("CODE");
    code->Title()->SetCaption(QStringLiteral("编码"));
    TColumn* name = combo->GridColumns()->Add();
    name->SetFieldName("NAME");
    name->Title()->SetCaption(QStringLiteral("名称"));
    name->SetWidth(180);
    combo->SetGridOptions({dgTitles, dgRowSelect, dgAlwaysShowSelection, dgColLines});
    TStrings entries;
    entries.Add("NAME#");
    combo->SetKeyDownLocateFields(entries);
    ShowActive();
    combo->SetFocus();
    QTest::keyClicks(combo->Widget(), "zg");
    ASSERT_TRUE(combo->PopupVisible());
    ASSERT_TRUE(combo->FindHintWindow()->IsHintVisible());
    EXPECT_EQ(goods.DataSet->FieldByName("ID")->AsInteger(), 2);
    EXPECT_TRUE(SaveScreen(form, "lookup_combo.png"));
    combo->HidePopup();
}

TEST_F(ControlsScreenshot, CalendarCombosWithTheLongDateAndAnOpenCalendar)
{
    ctltest::TestTable t;
    t.DataSet->FieldDefs().Add("ID", ftInteger);
    t.DataSet->FieldDefs().Add("D", ftDateTime);
    t.DataSet->CreateDataSet();
    t.DataSet->AppendRecord({1, EncodeDate(2007, 10, 15)});
    for (int i = 0; i < 2; ++i) {
        auto* label = Place<TLabel>(20, 30 + i * 40, 70, 20);
        label->SetCaption(i == 0 ? QStringLiteral("开单日期:") : QStringLiteral("交货日期:"));
    }
    auto* shown = Place<TZevDBCalendarCombo>(100, 26, 220, 24);
    shown->SetDateFormat(dfLong);
    shown->SetShowWeek(true);
    shown->SetDataSource(t.Source.get());
    shown->SetDataField("D");
    auto* open = Place<TZevDBCalendarCombo>(100, 66, 220, 24);
    open->SetDataSource(t.Source.get());
    open->SetDataField("D");
    ShowActive();
    ctltest::PressDropButton(open);
    ASSERT_TRUE(open->PopupVisible());
    EXPECT_EQ(shown->Text(), QStringLiteral("2007年10月15日 星期一")) << "unfocused: the long form";
    EXPECT_TRUE(SaveScreen(form, "calendar_combo.png"));
    open->HidePopup();
}
