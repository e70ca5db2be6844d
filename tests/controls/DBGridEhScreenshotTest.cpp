// A screenshot of the data grid with money columns under Chinese titles, taken from a real X
// server (Xvfb) and written to the build folder for a person to look at. CTest runs it under
// xvfb-run with the xcb platform; on other platforms it is skipped.
#include <QFile>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QSet>
#include <iostream>

#include "tests/controls/ControlsTestSupport.h"
#include "tests/support/SavePicture.h"

#ifndef MW_CONTROLS_SCREENSHOT_DIR
// Used when the build gives no folder: pictures then go to the current directory. The value must
// be a string literal, because the tests join it to the file name at compile time.
#define MW_CONTROLS_SCREENSHOT_DIR "."
#endif

using namespace vcl;
using namespace controls;
using namespace controlstest;

// Both tests build a grid on the form, fill it and pass it to ShowAndShoot. Apart from one footer
// sum they check only that a picture with enough colours was saved; the look is for a person to
// judge.
class GridScreenshot : public FormTest {
protected:
    // Shows the form with the grid focused, takes the window from the screen into the PNG file
    // at path and checks that it holds a picture.
    void ShowAndShoot(TCustomDBGridEh* grid, const QString& path)
    {
        form->Show();
        QWidget* w = form->Widget();
        QApplication::setActiveWindow(w);
        // A failing ASSERT leaves only this helper, not the test that called it, so the caller's
        // later checks still run.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
        grid->SetFocus();
        // Gives the X server and the pending paints time to finish, since the next step reads the
        // screen and not the widget.
        QTest::qWait(200);
        QPixmap shot;
        if (QScreen* screen = w->screen()) shot = screen->grabWindow(w->winId());
        // When the screen gives nothing or a scrap under 100 pixels wide, the widget is rendered
        // by Qt instead. The picture then shows the grid but not what the server displayed.
        if (shot.isNull() || shot.width() < 100) shot = w->grab();
        ASSERT_TRUE(testsupport::SavePng(shot, path));
        // The file is read back, so the colour check is made on what was really saved.
        const QImage saved(path);
        ASSERT_FALSE(saved.isNull());
        QSet<QRgb> colours;
        // Every second pixel in both directions is enough: a picture of 900 by 420 gives 450 * 210
        // = 94500 samples. An empty or evenly filled window would stay far below the 17 colours
        // needed.
        for (int y = 0; y < saved.height(); y += 2)
            for (int x = 0; x < saved.width(); x += 2) colours.insert(saved.pixel(x, y));
        EXPECT_GT(colours.size(), 16);
        std::cout << "screenshot: " << path.toStdString() << "\n";
    }
};

TEST_F(GridScreenshot, MoneyColumnsWithChineseTitles)
{
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "needs an X server (run under xvfb-run)";

    TTestData data({{"CODE", ftString, 8}, {"NAME", ftString, 30}, {"QTY", ftInteger}, {"PRICE", ftCurrency},
                    {"AMOUNT", ftCurrency}, {"PAID", ftBoolean}},
                   form);
    const char* names[] = {"矿泉水 550ml", "绿茶饮料", "方便面（红烧牛肉）", "洗衣粉 2kg", "纸巾 10包装", "酱油 500ml"};
    for (int i = 0; i < 12; ++i) {
        // Rows 4 and 9 get negative amounts. For i = 4 the price is 1.5 + 13 = 14.5 and the
        // quantity 31, so the amount is -449.5.
        const double price = 1.5 + i * 3.25;
        data.Add({"A" + std::to_string(1000 + i), names[i % 6], i * 7 + 3, price, price * (i * 7 + 3) * (i % 5 == 4 ? -1 : 1),
                  i % 3 == 0});
    }
    data.dataSet->First();

    form->SetCaption(QStringLiteral("商品销售明细"));
    form->SetBounds(0, 0, 900, 420);
    auto* grid = new TCustomDBGridEh(form);
    grid->SetParent(form);
    grid->SetAlign(alClient);
    grid->SetOptions(grid->Options() + TDBGridOptions{dgIndicator});
    grid->SetDrawCurrency(true);
    grid->SetShowFooter(true);
    grid->SetFooterColor(clBtnFace);
    const std::pair<const char*, QString> columns[] = {
        {"CODE", QStringLiteral("编码")},     {"NAME", QStringLiteral("商品名称")}, {"QTY", QStringLiteral("数量")},
        {"PRICE", QStringLiteral("单价")},    {"AMOUNT", QStringLiteral("金额")},   {"PAID", QStringLiteral("已付")}};
    // Columns are added in the order of the table, and the numbers given to Items below rely on
    // it: 3 is PRICE, 4 is AMOUNT, 5 is PAID.
    for (const auto& [field, caption] : columns) {
        TZevColumn* column = grid->Columns()->Add();
        column->SetFieldName(QString::fromLatin1(field));
        column->Title()->SetCaption(caption);
    }
    grid->Columns()->Items(1)->SetWidth(150);
    // Money columns of whole places: 7 and 9 digits.
    const int place = grid->CurrencyStyle()->CHNWidth();
    grid->Columns()->Items(3)->SetWidth(7 * place);
    grid->Columns()->Items(4)->SetWidth(9 * place);
    grid->Columns()->Items(5)->SetCheckboxes(true);
    grid->Columns()->Items(5)->SetWidth(40);
    // The footer text is shown as typed only with the static value type, so both are set.
    grid->Columns()->Items(0)->Footer()->SetValueType(fvtStaticText);
    grid->Columns()->Items(0)->Footer()->SetValue(QStringLiteral("合计"));
    // The data arrive last, when columns, widths and footers are already in place.
    grid->SetDataSource(data.source);

    ShowAndShoot(grid, QStringLiteral(MW_CONTROLS_SCREENSHOT_DIR "/controls_grid_screenshot.png"));
}

TEST_F(GridScreenshot, MoneyColumnsUnderGroupedTitlesWithFooters)
{
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "needs an X server (run under xvfb-run)";

    TTestData data({{"CODE", ftString, 8}, {"NAME", ftString, 30}, {"OPEN_QTY", ftInteger}, {"OPEN_AMOUNT", ftCurrency},
                    {"IN_QTY", ftInteger}, {"IN_AMOUNT", ftCurrency}},
                   form);
    const char* names[] = {"矿泉水 550ml", "绿茶饮料", "方便面（红烧牛肉）", "洗衣粉 2kg", "纸巾 10包装"};
    // OPEN_QTY runs 1, 4, 7 up to 28; the footer check at the end depends on this formula and on
    // the ten rows.
    for (int i = 0; i < 10; ++i)
        data.Add({"B" + std::to_string(200 + i), names[i % 5], i * 3 + 1, 12.5 * (i + 1), i * 2, 7.75 * i});
    data.dataSet->First();

    form->SetCaption(QStringLiteral("库存收发汇总"));
    form->SetBounds(0, 0, 900, 440);
    auto* grid = new TCustomDBGridEh(form);
    grid->SetParent(form);
    grid->SetAlign(alClient);
    grid->SetOptions(grid->Options() + TDBGridOptions{dgIndicator});
    grid->SetDrawCurrency(true);
    // The part of a caption before the bar is the group title, so neighbouring columns with the
    // same first part stand under one heading.
    grid->SetUseMultiTitle(true);
    grid->SetShowFooter(true);
    grid->SetFooterColor(clBtnFace);
    // Count and sum footers need the sum list; the static footer of the other test does without
    // it.
    grid->SumList()->SetActive(true);
    const std::pair<const char*, QString> columns[] = {
        {"CODE", QStringLiteral("编码")},
        {"NAME", QStringLiteral("商品名称")},
        {"OPEN_QTY", QStringLiteral("期初|数量")},
        {"OPEN_AMOUNT", QStringLiteral("期初|金额")},
        {"IN_QTY", QStringLiteral("本期入库|数量")},
        {"IN_AMOUNT", QStringLiteral("本期入库|金额")}};
    for (const auto& [field, caption] : columns) {
        TZevColumn* column = grid->Columns()->Add();
        column->SetFieldName(QString::fromLatin1(field));
        column->Title()->SetCaption(caption);
    }
    const int place = grid->CurrencyStyle()->CHNWidth();
    grid->Columns()->Items(1)->SetWidth(150);
    grid->Columns()->Items(3)->SetWidth(9 * place);
    grid->Columns()->Items(5)->SetWidth(9 * place);
    grid->Columns()->Items(0)->Footer()->SetValueType(fvtStaticText);
    grid->Columns()->Items(0)->Footer()->SetValue(QStringLiteral("合计"));
    grid->Columns()->Items(1)->Footer()->SetValueType(fvtCount);
    for (int i : {2, 3, 4, 5}) grid->Columns()->Items(i)->Footer()->SetValueType(fvtSum);
    grid->SetDataSource(data.source);
    ShowAndShoot(grid, QStringLiteral(MW_CONTROLS_SCREENSHOT_DIR "/controls_grid_titles_footers_screenshot.png"));
    // The sum of i * 3 + 1 for i from 0 to 9 is 3 * 45 + 10 = 145.
    EXPECT_EQ(grid->GetFooterValue(0, grid->Columns()->Items(2)), QStringLiteral("145"));
}
