// A screenshot of a form with a menu, a status bar and a string grid showing Chinese text,
// taken from a real X server (Xvfb) and written to the build folder for a person to look at.
// CTest runs it under xvfb-run with the xcb platform; on other platforms it is skipped.
#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QSet>
#include <QTimer>
#include <QWindow>
#include <iostream>

#include "UiTestSupport.h"
#include "platform/ui/ComCtrls.h"
#include "platform/ui/Grids.h"
#include "platform/ui/Menus.h"
#include "tests/support/SavePicture.h"

#ifndef MW_UI_SCREENSHOT_DIR
#define MW_UI_SCREENSHOT_DIR "."
#endif

using namespace vcl;

namespace {
TMenuItem* AddItem(TMenu* menu, TMenuItem* parent, const QString& caption)
{
    auto* item = new TMenuItem(menu);
    item->SetCaption(caption);
    parent->Add(item);
    return item;
}
}  // namespace

using Screenshot = uitest::FormTest;

TEST_F(Screenshot, FormWithMenuStatusBarAndGrid)
{
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "needs an X server (run under xvfb-run)";

    form->SetCaption(QStringLiteral("商品库存查询"));
    form->SetBounds(0, 0, 760, 480);
    auto* menu = new TMainMenu(form);
    TMenuItem* file = AddItem(menu, menu->Items(), QStringLiteral("文件(&F)"));
    AddItem(menu, file, QStringLiteral("打开(&O)"));
    AddItem(menu, file, QStringLiteral("退出(&X)"));
    AddItem(menu, menu->Items(), QStringLiteral("编辑(&E)"));
    AddItem(menu, menu->Items(), QStringLiteral("查询(&Q)"));
    AddItem(menu, menu->Items(), QStringLiteral("帮助(&H)"));
    form->SetMenu(menu);

    auto* status = new TStatusBar(form);
    status->SetParent(form);
    for (auto [width, text] : {std::pair{160, QStringLiteral("操作员：张三")}, {200, QStringLiteral("门店：总部")},
                               {200, QStringLiteral("共 10000 条记录")}}) {
        TStatusPanel* p = status->Panels()->Add();
        p->SetWidth(width);
        p->SetText(text);
    }

    auto* grid = new TStringGrid(form);
    grid->SetParent(form);
    grid->SetAlign(alClient);
    grid->SetColCount(6);
    grid->SetRowCount(10000);
    grid->SetColWidths(1, 90);
    grid->SetColWidths(2, 160);
    grid->SetOptions(grid->Options() + TGridOptions{goColSizing, goEditing});
    const QString headers[] = {QString(), QStringLiteral("编码"), QStringLiteral("商品名称"), QStringLiteral("单位"),
                               QStringLiteral("库存数量"), QStringLiteral("单价")};
    for (int c = 0; c < 6; ++c) grid->SetCells(c, 0, headers[c]);
    const QString names[] = {QStringLiteral("矿泉水 550ml"), QStringLiteral("绿茶饮料"), QStringLiteral("方便面（红烧牛肉）"),
                             QStringLiteral("洗衣粉 2kg"), QStringLiteral("纸巾 10包装")};
    const QString units[] = {QStringLiteral("瓶"), QStringLiteral("瓶"), QStringLiteral("袋"), QStringLiteral("袋"),
                             QStringLiteral("提")};
    for (int r = 1; r < 10000; ++r) {
        grid->SetCells(0, r, QString::number(r));
        grid->SetCells(1, r, QStringLiteral("%1").arg(100000 + r));
        grid->SetCells(2, r, names[r % 5]);
        grid->SetCells(3, r, units[r % 5]);
        grid->SetCells(4, r, QString::number((r * 37) % 500));
        grid->SetCells(5, r, QStringLiteral("%1.%2").arg(2 + r % 30).arg(r % 10 * 10, 2, 10, QChar(u'0')));
    }
    grid->SetRow(3);
    grid->SetCol(2);
    ShowActive();
    grid->SetFocus();
    QWidget* w = form->Widget();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    QTest::qWait(200);  // let the X server show the painted window

    // What the X server shows; the widgets' own rendering if the screen cannot be read.
    QPixmap shot;
    if (QScreen* screen = w->screen()) shot = screen->grabWindow(w->winId());
    if (shot.isNull() || shot.width() < 100) shot = w->grab();
    const QString path = QStringLiteral(MW_UI_SCREENSHOT_DIR "/ui_screenshot.png");
    ASSERT_TRUE(testsupport::SavePng(shot, path));

    QImage saved(path);
    ASSERT_FALSE(saved.isNull());
    EXPECT_GE(saved.width(), 700);
    EXPECT_GE(saved.height(), 400);
    // Not blank: many colours (text, lines, faces) and no single colour covering it all.
    QSet<QRgb> colours;
    QHash<QRgb, int> counts;
    for (int y = 0; y < saved.height(); y += 2)
        for (int x = 0; x < saved.width(); x += 2) {
            QRgb c = saved.pixel(x, y);
            colours.insert(c);
            ++counts[c];
        }
    EXPECT_GT(colours.size(), 16);
    int most = 0;
    for (int n : counts) most = std::max(most, n);
    EXPECT_LT(most, (saved.width() / 2) * (saved.height() / 2) * 9 / 10);
    std::cout << "screenshot: " << path.toStdString() << "\n";
}

// A message box whose caller names no owner, asked while no form is the active one, still opens
// centred on the program's main window, not in the middle of the screen.
TEST_F(Screenshot, AMessageBoxOfNoOwnerOpensOnTheMainWindow)
{
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "needs an X server (run under xvfb-run)";
    form->SetBounds(0, 0, 400, 300);
    Application->SetMainForm(form);
    form->Show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form->Widget()));
    Screen->SetActiveForm(nullptr);  // as between two windows
    const QPoint mainCentre = form->Widget()->frameGeometry().center();
    QRect box;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible()) return;
        box = modal->frameGeometry();
        closer.stop();
        QMetaObject::invokeMethod(modal, "reject", Qt::QueuedConnection);
    });
    closer.start(20);
    win::MessageBox(nullptr, QStringLiteral("已重新连接服务器。"), QStringLiteral("提示"), win::MB_OK);
    ASSERT_FALSE(box.isEmpty());
    // Qt measures the box's final size only as it shows: the middle third of the window.
    EXPECT_TRUE(std::abs(box.center().x() - mainCentre.x()) <= 400 / 6 && std::abs(box.center().y() - mainCentre.y()) <= 300 / 6)
        << "box at " << box.center().x() << "," << box.center().y() << ", main window's centre " << mainCentre.x() << "," << mainCentre.y();
    Application->SetMainForm(nullptr);
}
