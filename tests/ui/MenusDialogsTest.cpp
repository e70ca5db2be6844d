// Menus on a form and as pop-ups, and the modal dialogs answered by script.
#include <QAction>
#include <QContextMenuEvent>
#include <QDir>
#include <QMenu>
#include <QMenuBar>
#include <QPrinterInfo>
#include <QTemporaryDir>

#include "UiTestSupport.h"
#include "platform/ui/ExtCtrls.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/Menus.h"
#include "platform/ui/Printers.h"

using namespace vcl;
using uitest::FormTest;

namespace {

// The owner decides the item's lifetime, not its place in a menu: the caller still has to Add or
// Insert it. The tag lets a handler shared by several items tell which one was clicked.
TMenuItem* NewItem(TComponent* owner, const QString& caption, intptr_t tag = 0, TShortCut shortCut = 0)
{
    auto* item = new TMenuItem(owner);
    item->SetCaption(caption);
    item->Tag = tag;
    item->SetShortCut(shortCut);
    return item;
}

// Fills just the result and the value, leaving the other fields at their defaults; an answer that
// picks a menu item sets Item itself. The result means what the dialog returns: a button for a
// message box, 1 or 0 for accepted or cancelled in an input or file dialog.
TDialogAnswer Answer(int result, const QString& value = {})
{
    TDialogAnswer a;
    a.Result = result;
    a.Value = value;
    return a;
}

}  // namespace

using Menus = FormTest;

TEST_F(Menus, DeeperSubmenusGetTheirItemsWhenTheMenuAboveShows)
{
    auto* menu = new TMainMenu(form);
    TMenuItem* reports = NewItem(menu, QStringLiteral("报表"));
    menu->Items()->Add(reports);
    TMenuItem* sales = NewItem(menu, QStringLiteral("销售报表"));
    TMenuItem* stock = NewItem(menu, QStringLiteral("库存报表"));
    reports->Add(sales);
    reports->Add(stock);
    for (int i = 0; i < 3; ++i) sales->Add(NewItem(menu, QStringLiteral("报表%1").arg(i), 100 + i));
    TMenuItem* deep = NewItem(menu, QStringLiteral("库存汇总"), 200);
    stock->Add(deep);
    int clicked = 0;
    deep->OnClick = [&](TObject*) { ++clicked; };
    form->SetMenu(menu);
    ShowActive();

    // The top item's menu has its items; the menus below it not yet.
    QMenu* top = form->MenuBar()->actions()[0]->menu();
    // Two actions already stand for the sales and stock submenus, while the sales menu behind the
    // first is still empty. Both halves matter: the tree is filled one level at a time.
    ASSERT_EQ(top->actions().size(), 2);
    QMenu* salesMenu = top->actions()[0]->menu();
    ASSERT_NE(salesMenu, nullptr);
    EXPECT_TRUE(salesMenu->actions().isEmpty());
    // Raises the signal Qt sends before a menu opens, without opening a window. Filling the next
    // level hangs on this signal, so the sales menu goes from 0 to 3 actions here.
    QMetaObject::invokeMethod(top, "aboutToShow");
    EXPECT_EQ(salesMenu->actions().size(), 3);
    // Asked for, a submenu comes with its items; a change later reaches it.
    sales->Add(NewItem(menu, QStringLiteral("报表3"), 103));
    EXPECT_EQ(sales->SubMenu()->actions().size(), 4);

    // A short-cut below makes the menus above it at once, and it works unopened.
    deep->SetShortCut(ShortCut('K', TShiftState{ssCtrl}));
    EXPECT_EQ(stock->SubMenu()->actions().size(), 1);
    // Sent to the window and not to a menu, so the key has to find its action through Qt's
    // shortcut handling. The stock menu has never been opened, so the click proves that setting
    // the short-cut was enough to create the action.
    QTest::keyClick(form->Widget()->windowHandle(), Qt::Key_K, Qt::ControlModifier);
    EXPECT_EQ(clicked, 1);
}

TEST_F(Menus, MainMenuItemsRunTheirHandlers)
{
    auto* menu = new TMainMenu(form);
    TMenuItem* file = NewItem(menu, QStringLiteral("文件(&F)"));
    menu->Items()->Add(file);
    std::vector<intptr_t> clicked;
    // The cast relies on the sender being the menu item itself. Recording tags in order lets one
    // vector show both which items ran and in what sequence.
    auto onClick = [&](TObject* sender) { clicked.push_back(static_cast<TMenuItem*>(sender)->Tag); };
    TMenuItem* save = NewItem(menu, QStringLiteral("保存(&S)"), 11, ShortCut('S', TShiftState{ssCtrl}));
    TMenuItem* print = NewItem(menu, QStringLiteral("打印(&P)"), 12, ShortCut('P', TShiftState{ssCtrl}));
    TMenuItem* line = NewItem(menu, "-");
    TMenuItem* quit = NewItem(menu, QStringLiteral("退出(&X)"), 13);
    for (TMenuItem* i : {save, print, line, quit}) {
        i->OnClick = onClick;
        file->Add(i);
    }
    form->SetMenu(menu);
    ShowActive();

    ASSERT_NE(form->MenuBar(), nullptr);
    ASSERT_EQ(form->MenuBar()->actions().size(), 1);
    EXPECT_EQ(form->MenuBar()->actions()[0]->text(), QStringLiteral("文件(&F)"));
    QMenu* sub = form->MenuBar()->actions()[0]->menu();
    ASSERT_NE(sub, nullptr);
    ASSERT_EQ(sub->actions().size(), 4);
    EXPECT_TRUE(sub->actions()[2]->isSeparator());
    EXPECT_EQ(ShortCutToText(save->ShortCut()), "Ctrl+S");
    EXPECT_EQ(TextToShortCut("Ctrl+S"), save->ShortCut());
    EXPECT_EQ(StripHotkey(save->Caption()), QStringLiteral("保存(S)"));

    // Choosing an item, its shortcut, and a click from code.
    sub->actions()[3]->trigger();
    QTest::keyClick(form->Widget()->windowHandle(), Qt::Key_S, Qt::ControlModifier);
    print->Click();
    // Quit (13) came from its triggered action, save (11) from Ctrl+S and print (12) from Click,
    // so the three routes each ran the handler exactly once.
    EXPECT_EQ(clicked, (std::vector<intptr_t>{13, 11, 12}));
    EXPECT_EQ(menu->FindItem(ShortCut('P', TShiftState{ssCtrl})), print);

    // Disabled and hidden items.
    clicked.clear();
    save->SetEnabled(false);
    // The same key that ran the handler a moment ago must now do nothing, which is why the vector
    // was cleared first.
    QTest::keyClick(form->Widget()->windowHandle(), Qt::Key_S, Qt::ControlModifier);
    EXPECT_TRUE(clicked.empty());
    EXPECT_FALSE(sub->actions()[0]->isEnabled());
    quit->SetVisible(false);
    EXPECT_FALSE(sub->actions()[3]->isVisible());

    // The list of items: find, insert, move, delete.
    EXPECT_EQ(file->Find(QStringLiteral("打印(&P)")), print);
    EXPECT_EQ(file->Find(QStringLiteral("打印(P)")), print);  // hotkey marks are not compared
    EXPECT_EQ(file->Find(QStringLiteral("nothing")), nullptr);
    TMenuItem* open = NewItem(menu, QStringLiteral("打开(&O)"), 10);
    file->Insert(0, open);
    // The separator counts as an item: save, print, the line, quit and the new one make 5.
    // Inserting at 0 shifts the Qt actions as well, so index 0 is now the new item.
    EXPECT_EQ(file->Count(), 5);
    EXPECT_EQ(open->MenuIndex(), 0);
    EXPECT_EQ(sub->actions()[0]->text(), QStringLiteral("打开(&O)"));
    // An item can lie in one menu position at a time, so adding it again raises. FAIL is reached
    // just when nothing was thrown; an exception of another type leaves the test and is reported
    // by the framework.
    try {
        file->Add(open);
        FAIL();
    } catch (const EMenuError& e) {
        EXPECT_EQ(e.Message(), "Menu inserted twice");
    }
    // Delete takes the item out of the list without destroying it: its parent becomes null and the
    // object lives on, so the test deletes it itself.
    file->Delete(0);
    EXPECT_EQ(file->Count(), 4);
    EXPECT_EQ(open->Parent(), nullptr);
    delete open;

    // Checked radio items switch off the others of their group.
    TMenuItem* a = NewItem(menu, "A");
    TMenuItem* b = NewItem(menu, "B");
    // The shared group index ties the two together; checking the second then has to clear the
    // first. The second is also added last, so its action is the one at the back of the list.
    for (TMenuItem* i : {a, b}) {
        i->SetRadioItem(true);
        i->SetGroupIndex(1);
        file->Add(i);
    }
    a->SetChecked(true);
    b->SetChecked(true);
    EXPECT_FALSE(a->Checked());
    EXPECT_TRUE(sub->actions().back()->isChecked());
}

TEST_F(Menus, OwnerDrawnItemsAreMeasuredAndDrawnByTheirHandlers)
{
    auto* menu = new TPopupMenu(form);
    TMenuItem* big = NewItem(menu, QStringLiteral("大项"));
    TMenuItem* plain = NewItem(menu, QStringLiteral("普通"));
    TMenuItem* old = NewItem(menu, QStringLiteral("旧式"));
    for (TMenuItem* i : {big, plain, old}) menu->Items()->Add(i);
    std::vector<TOwnerDrawState> states;
    // The handler answers through the two references. ASSERT_NE returns from the enclosing
    // function, which works here because the lambda returns nothing, and it leaves just the
    // handler, not the test.
    big->OnMeasureItem = [](TObject*, TCanvas* c, int& w, int& h) {
        ASSERT_NE(c, nullptr);
        w = 150;
        h = 30;
    };
    // The brush is changed only for an unselected row. A selected row is filled with the brush as
    // it was handed over, so its colour shows whether the highlight was prepared before the call.
    big->OnAdvancedDrawItem = [&](TObject*, TCanvas* c, const TRect& r, TOwnerDrawState state) {
        states.push_back(state);
        if (!state.Contains(odSelected)) c->Brush()->SetColor(clLime);
        c->FillRect(r);
    };
    // This item has just the simpler handler, which gets a selected flag in place of the state
    // set. Its row turning blue shows that this handler is called too when the advanced one is not
    // set.
    old->OnDrawItem = [](TObject*, TCanvas* c, const TRect& r, bool selected) {
        c->Brush()->SetColor(selected ? clRed : clBlue);
        c->FillRect(r);
    };
    QMenu* qmenu = menu->Items()->SubMenu();
    auto sizes = [&] { return qmenu->actionGeometry(big->Action()).height(); };
    const int normal = sizes();
    // If the natural height happened to be 30, the later check for 30 would pass without the
    // measure handler ever being asked.
    EXPECT_NE(normal, 30);
    // Only an owner-drawn menu asks its items.
    menu->SetOwnerDraw(true);
    EXPECT_EQ(sizes(), 30);
    // The width is a lower bound because a menu column is as wide as its widest row and the style
    // may add room, while the height belongs to the one row and must match exactly.
    EXPECT_GE(qmenu->actionGeometry(big->Action()).width(), 150);
    QImage shot = qmenu->grab().toImage();
    const QRect bigRect = qmenu->actionGeometry(big->Action());
    const QRect oldRect = qmenu->actionGeometry(old->Action());
    EXPECT_EQ(shot.pixelColor(bigRect.center()), QColor(Qt::green));
    EXPECT_EQ(shot.pixelColor(oldRect.center()), QColor(Qt::blue));
    // This item has no handlers, so it must keep the normal look and not pick up the drawing of
    // its neighbours.
    EXPECT_NE(shot.pixelColor(qmenu->actionGeometry(plain->Action()).center()), QColor(Qt::green));
    // The selected item is drawn with the highlight prepared.
    qmenu->setActiveAction(big->Action());
    shot = qmenu->grab().toImage();
    EXPECT_EQ(shot.pixelColor(bigRect.center()), ToQColor(clHighlight));
    ASSERT_FALSE(states.empty());
    EXPECT_TRUE(states.back().Contains(odSelected));
    menu->SetOwnerDraw(false);
    // Turning owner drawing off must bring back the first measurement, so a height kept from the
    // handlers would show up here.
    EXPECT_EQ(sizes(), normal);

    // Top items of an owner-drawn menu bar too.
    auto* bar = new TMainMenu(form);
    TMenuItem* top = NewItem(bar, QStringLiteral("文件"));
    top->Add(NewItem(bar, QStringLiteral("退出")));
    bar->Items()->Add(top);
    top->OnAdvancedDrawItem = [](TObject*, TCanvas* c, const TRect& r, TOwnerDrawState) {
        c->Brush()->SetColor(clBlue);
        c->FillRect(r);
    };
    bar->SetOwnerDraw(true);
    form->SetMenu(bar);
    form->Show();
    QApplication::processEvents();
    QMenuBar* qbar = form->MenuBar();
    ASSERT_NE(qbar, nullptr);
    shot = qbar->grab().toImage();
    EXPECT_EQ(shot.pixelColor(qbar->actionGeometry(top->Action()).center()), QColor(Qt::blue));
}

TEST_F(Menus, TheWindowMenuOfAnMdiFrameListsItsChildren)
{
    form->SetFormStyle(fsMDIForm);
    auto* menu = new TMainMenu(form);
    TMenuItem* window = NewItem(menu, QStringLiteral("窗口"), 9999);
    TMenuItem* cascade = NewItem(menu, QStringLiteral("层叠"), 901);
    window->Add(cascade);
    menu->Items()->Add(window);
    form->SetMenu(menu);
    form->SetWindowMenu(window);
    // The frame is made the main form before the children are created and shown as MDI children;
    // the test sets it back to null at the end because Application is shared with the other tests.
    Application->SetMainForm(form);
    form->Show();
    TForm* children[3];
    for (int i = 0; i < 3; ++i) {
        // Application owns the children, not the frame, so the test frees each of them itself
        // further down.
        children[i] = new TForm(Application);
        children[i]->SetFormStyle(fsMDIChild);
        children[i]->SetCaption(QStringLiteral("单据%1").arg(i));
        children[i]->Show();
        QApplication::processEvents();
    }
    QMenu* qmenu = window->SubMenu();
    // Raises aboutToShow first, since the window list is brought up to date when the menu is about
    // to open. Separators are written as "-" and a checked entry gets a star, so one comparison
    // covers order, numbering and the active child.
    auto listed = [&] {
        emit qmenu->aboutToShow();
        std::vector<QString> texts;
        for (QAction* a : qmenu->actions()) texts.push_back(a->isSeparator() ? QStringLiteral("-") : a->text() + (a->isChecked() ? "*" : ""));
        return texts;
    };
    EXPECT_EQ(listed(), (std::vector<QString>{QStringLiteral("层叠"), "-", QStringLiteral("&1 单据0"), QStringLiteral("&2 单据1"),
                                              QStringLiteral("&3 单据2*")}));
    // The menu shows five actions but the item still has one child: the line and the window
    // entries exist in the Qt menu and are not added as items.
    EXPECT_EQ(window->Count(), 1);
    // Choosing a child brings it forward (restoring it when minimised).
    children[0]->SetWindowState(wsMinimized);
    // Index 2 is the first child, after the cascade item at 0 and the line at 1.
    qmenu->actions()[2]->trigger();
    QApplication::processEvents();
    EXPECT_EQ(form->ActiveMDIChild(), children[0]);
    EXPECT_EQ(children[0]->WindowState(), wsNormal);
    Free(children[1]);
    // With the middle child gone the numbers close up: the third child moves from &3 to &2, and
    // the star is on the first child, which was activated above.
    EXPECT_EQ(listed(), (std::vector<QString>{QStringLiteral("层叠"), "-", QStringLiteral("&1 单据0*"), QStringLiteral("&2 单据2")}));
    Free(children[0]);
    Free(children[2]);
    // With no children left the line disappears as well, so no separator is left hanging at the
    // end of the menu.
    EXPECT_EQ(listed(), std::vector<QString>{QStringLiteral("层叠")});
    Application->SetMainForm(nullptr);
}

TEST_F(Menus, ASeparatorIsTheLineAlone)
{
    auto* popup = new TPopupMenu(form);
    for (const char* caption : {"复制", "-", "粘贴"}) popup->Items()->Add(NewItem(popup, QString::fromUtf8(caption)));
    QMenu* ours = popup->Items()->SubMenu();
    // The same menu made of Qt's own separator, with the same style and fonts.
    QMenu plain;
    plain.setStyle(ours->style());
    // Text and font are copied for the normal entries so that the separator is the one thing that
    // can make the two pictures differ.
    for (QAction* a : ours->actions()) {
        if (a->isSeparator()) {
            plain.addSeparator();
            continue;
        }
        plain.addAction(a->text())->setFont(a->font());
    }
    // Both menus are laid out to their own contents before the grab; images of different sizes
    // would compare unequal whatever they show.
    ours->adjustSize();
    plain.adjustSize();
    EXPECT_EQ(ours->grab().toImage(), plain.grab().toImage()) << "no caption beside the line";
}

TEST_F(Menus, PopupMenusAreAnsweredByScript)
{
    auto* popup = new TPopupMenu(form);
    TMenuItem* copy = NewItem(popup, QStringLiteral("复制"), 1);
    TMenuItem* paste = NewItem(popup, QStringLiteral("粘贴"), 2);
    popup->Items()->Add(copy);
    popup->Items()->Add(paste);
    intptr_t chosen = 0;
    paste->OnClick = [&](TObject* s) { chosen = static_cast<TMenuItem*>(s)->Tag; };
    int popups = 0;
    popup->OnPopup = [&](TObject*) { ++popups; };
    auto* panel = new TPanel(form);
    panel->SetParent(form);
    panel->SetBounds(0, 0, 100, 100);
    panel->SetPopupMenu(popup);
    form->Show();
    QApplication::processEvents();

    // The callback stands in for the user while this object is in scope and serves both pop-ups
    // below. It names the chosen item in Item, and that item's click handler is then run.
    TScriptedDialogs script([&](const TDialogRequest& r) {
        EXPECT_EQ(r.Kind, TDialogKind::PopupMenu);
        EXPECT_EQ(r.Menu, popup);
        TDialogAnswer a;
        a.Item = paste;
        return a;
    });
    // A right click on the control pops its menu up (the context-menu event is the window
    // system's, after the click).
    QWidget* w = panel->ClientWidget();
    QTest::mouseClick(w, Qt::RightButton, {}, QPoint(10, 10));
    QContextMenuEvent context(QContextMenuEvent::Mouse, QPoint(10, 10), w->mapToGlobal(QPoint(10, 10)));
    QApplication::sendEvent(w, &context);
    // Exactly one pop-up for the click and the event together, so the menu is not opened twice by
    // a single right click.
    EXPECT_EQ(popups, 1);
    EXPECT_EQ(chosen, 2);
    EXPECT_EQ(popup->PopupComponent(), panel);
    // Cleared so that the second 2 can come just from the call to Popup, which opens the menu from
    // code without a control being clicked.
    chosen = 0;
    popup->Popup(5, 5);
    EXPECT_EQ(chosen, 2);
}

using Dialogs = FormTest;

TEST_F(Dialogs, MessageBoxesAnsweredYesAndNo)
{
    // Answers are used up in the order they were pushed: the first box gets Yes, the second No.
    TDialogScript::Push(Answer(win::IDYES));
    TDialogScript::Push(Answer(win::IDNO));
    EXPECT_EQ(Application->MessageBox(QStringLiteral("删除这张单据吗？"), QStringLiteral("确认"), win::MB_YESNO | win::MB_ICONQUESTION),
              win::IDYES);
    EXPECT_EQ(win::MessageBox(form, QStringLiteral("保存修改吗？"), "", win::MB_YESNO), win::IDNO);
    const auto& log = TDialogScript::Log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].Kind, TDialogKind::MessageBox);
    EXPECT_EQ(log[0].Text, QStringLiteral("删除这张单据吗？"));
    EXPECT_EQ(log[0].Caption, QStringLiteral("确认"));
    EXPECT_EQ(log[0].Flags, win::MB_YESNO | win::MB_ICONQUESTION);
    EXPECT_EQ(log[1].Caption, QStringLiteral("错误"));  // an empty caption

    // MessageDlg: the type gives the caption, the answer the modal result.
    struct Case {
        TMsgDlgType type;
        const char16_t* caption;
    };
    const Case cases[] = {{mtWarning, u"警告"}, {mtError, u"错误"}, {mtInformation, u"信息"}, {mtConfirmation, u"确认"}};
    for (const auto& c : cases) {
        TDialogScript::Push(Answer(mrNo));
        EXPECT_EQ(MessageDlg("text", c.type, mbYesNoCancel), mrNo);
        EXPECT_EQ(TDialogScript::Log().back().Caption, QString::fromUtf16(c.caption));
        EXPECT_EQ(TDialogScript::Log().back().Kind, TDialogKind::MessageDlg);
    }
    TDialogScript::Push(Answer(0));
    ShowMessage(QStringLiteral("已保存"));
    EXPECT_EQ(TDialogScript::Log().back().Text, QStringLiteral("已保存"));
    EXPECT_EQ(TDialogScript::Log().back().Caption, "ui_tests");  // the application's title: the program's name

    // Nothing left to answer with: the dialog raises instead of blocking.
    try {
        // The queue is empty but the script is in use, so the dialog raises. This differs from a
        // headless run in which the script is not active; there the dialog takes its default. The
        // message carries the caption chosen by the type and then the text.
        MessageDlg(QStringLiteral("再来一次"), mtConfirmation, mbOKCancel);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(QString::fromStdString(e.Message()), QStringLiteral("No scripted answer for the dialog: 确认 再来一次"));
    }
}

TEST_F(Dialogs, InputsAndFileDialogs)
{
    TDialogScript::Push(Answer(1, "42"));
    // A result of 0 is a cancel, so the value that comes with it must be dropped: InputBox gives
    // back its default, 7.
    TDialogScript::Push(Answer(0, "ignored"));
    QString value = "1";
    EXPECT_TRUE(InputQuery(QStringLiteral("数量"), QStringLiteral("输入数量"), value));
    EXPECT_EQ(value, "42");
    EXPECT_EQ(InputBox(QStringLiteral("数量"), QStringLiteral("输入数量"), "7"), "7");
    // The log keeps the value the dialog was opened with, "1", not the "42" it was answered with.
    EXPECT_EQ(TDialogScript::Log()[0].Value, "1");
    EXPECT_EQ(TDialogScript::Log()[0].Kind, TDialogKind::InputQuery);

    QTemporaryDir dir;
    TOpenDialog open(form);
    open.Filter = QStringLiteral("文本文件 (*.txt)|*.txt|所有文件|*.*");
    TDialogScript::Push(Answer(1, dir.filePath("a.txt")));
    ASSERT_TRUE(open.Execute());
    EXPECT_EQ(open.FileName, dir.filePath("a.txt"));
    EXPECT_EQ(TDialogScript::Log().back().Kind, TDialogKind::OpenFile);
    EXPECT_EQ(TDialogScript::Log().back().Filter, open.Filter);
    TDialogScript::Push(Answer(0));
    EXPECT_FALSE(open.Execute());
    // A cancelled dialog leaves the file name of the earlier, accepted one in place.
    EXPECT_EQ(open.FileName, dir.filePath("a.txt"));

    TSaveDialog save(form);
    save.DefaultExt = "csv";
    TDialogScript::Push(Answer(1, dir.filePath("report")));
    ASSERT_TRUE(save.Execute());
    // The name was given without an extension, so the default one is added together with its dot:
    // report becomes report.csv.
    EXPECT_EQ(save.FileName, dir.filePath("report.csv"));
    EXPECT_EQ(TDialogScript::Log().back().Kind, TDialogKind::SaveFile);

    TPrinterSetupDialog setup(form);
    TPrintDialog print(form);
    // The two answers go to the dialogs in the order they are executed, the setup first and the
    // print dialog second, not in the order the objects were built.
    TDialogScript::Push(Answer(1));
    TDialogScript::Push(Answer(0));
    EXPECT_TRUE(setup.Execute());
    EXPECT_FALSE(print.Execute());
    EXPECT_EQ(TDialogScript::Log().back().Kind, TDialogKind::Print);
}

TEST_F(Dialogs, FolderChooserMakesNewFoldersWhenAllowed)
{
    QTemporaryDir dir;
    const QString existing = dir.filePath("存货");
    ASSERT_TRUE(QDir().mkpath(existing));
    // Neither the new folder nor its parent exists yet, so creating it has to make two levels.
    const QString fresh = dir.filePath("工具/新建文件夹");

    // An existing folder is taken as chosen; a cancel keeps the start folder.
    QString folder = dir.path();
    TDialogScript::Push(Answer(1, existing));
    EXPECT_TRUE(SelectDirectory(folder, {}));
    EXPECT_EQ(folder, existing);
    EXPECT_EQ(TDialogScript::Log().back().Kind, TDialogKind::SelectDirectory);
    EXPECT_EQ(TDialogScript::Log().back().Caption, "Select Directory");
    EXPECT_EQ(TDialogScript::Log().back().Value, dir.path());
    TDialogScript::Push(Answer(0));
    EXPECT_FALSE(SelectDirectory(folder, {}));
    EXPECT_EQ(folder, existing);

    // A folder that does not exist: refused without sdAllowCreate (the chooser stays open).
    TDialogScript::Reset();
    // The first answer names the missing folder and is turned down, which brings the chooser back;
    // the second answer then cancels it. That is why a single call leaves two entries in the log
    // and changes neither the folder variable nor the disk.
    TDialogScript::Push(Answer(1, fresh));
    TDialogScript::Push(Answer(0));
    EXPECT_FALSE(SelectDirectory(folder, {sdPerformCreate}));
    EXPECT_EQ(TDialogScript::Log().size(), 2u);
    EXPECT_FALSE(QFileInfo(fresh).exists());

    // With the prompt: No keeps the chooser open, Yes takes the folder, which is made.
    TDialogScript::Reset();
    // One call uses all four answers in turn: the chooser, the prompt refused, the chooser again,
    // the prompt accepted. The log therefore alternates, with the chooser at 0 and 2 and the
    // prompt at 1 and 3.
    TDialogScript::Push(Answer(1, fresh));
    TDialogScript::Push(Answer(mrNo));
    TDialogScript::Push(Answer(1, fresh));
    TDialogScript::Push(Answer(mrYes));
    EXPECT_TRUE(SelectDirectory(folder, {sdAllowCreate, sdPerformCreate, sdPrompt}));
    EXPECT_EQ(folder, fresh);
    EXPECT_TRUE(QFileInfo(fresh).isDir());
    const auto& log = TDialogScript::Log();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[1].Kind, TDialogKind::MessageDlg);
    EXPECT_EQ(log[1].Text, "The specified directory does not exist. Create it?");
    EXPECT_EQ(log[2].Kind, TDialogKind::SelectDirectory);
}

TEST(Printers, ThePrinterListIsTheSystems)
{
    TPrinter* printer = Printer();
    printer->Refresh();
    const QStringList names = QPrinterInfo::availablePrinterNames();
    ASSERT_EQ(printer->Printers()->Count(), names.size());
    for (int i = 0; i < names.size(); ++i) EXPECT_EQ(printer->Printers()->Strings(i), names[i]);
    // The expected selection has three cases: -1 without printers, the system's default when it
    // has one, and otherwise the first name in the list.
    if (names.isEmpty()) EXPECT_EQ(printer->PrinterIndex(), -1);
    else EXPECT_EQ(printer->Printers()->Strings(printer->PrinterIndex()), QPrinterInfo::defaultPrinterName().isEmpty() ? names[0] : QPrinterInfo::defaultPrinterName());
    try {
        // The count is one past the last valid index, so this is the smallest index that must be
        // refused. With no printers it is 0, which is refused as well.
        printer->SetPrinterIndex(static_cast<int>(names.size()));
        FAIL();
    } catch (const EPrinter& e) {
        EXPECT_EQ(e.Message(), "Printer index out of range");
    }
    printer->SetPrinterIndex(-1);
}

namespace {

// A form shown modally by the tests below.
class TQuestionForm : public TForm {
public:
    // The form has a caption but no buttons, so its modal result has to come from the answers file
    // or the default. The caption is what the lines of the answers file are matched against.
    explicit TQuestionForm(TComponent* owner) : TForm(owner)
    {
        SetCaption(QStringLiteral("选择仓库"));
        SetBounds(0, 0, 200, 100);
    }
};

// Names MW_DIALOG_ANSWERS for a test; the script reads it again at the next dialog.
class AnswersFile {
public:
    // The text is sure to be on disk only when the local file object closes at the end of the
    // constructor. That is in time because the script reads the file at the next dialog and not
    // during Reset. Create this object before showing a dialog that should use it.
    explicit AnswersFile(const QByteArray& text)
    {
        QFile file(dir_.filePath("answers.txt"));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        qputenv("MW_DIALOG_ANSWERS", file.fileName().toUtf8());
        TDialogScript::Reset();
    }
    // The body runs before the temporary folder member is destroyed, so the variable is gone and
    // the script reset before the file it names disappears. Later tests then start without these
    // answers.
    ~AnswersFile()
    {
        qunsetenv("MW_DIALOG_ANSWERS");
        TDialogScript::Reset();
    }
    QString Path() const { return dir_.filePath("answers.txt"); }

private:
    QTemporaryDir dir_;
};

}  // namespace

TEST_F(Dialogs, HeadlessDialogsThatNobodyAnswersTakeTheirDefaultAndSaySo)
{
    // Both conditions are needed for the defaults below: with an active script, a dialog that
    // finds no answer raises instead.
    ASSERT_TRUE(Headless());
    ASSERT_FALSE(TDialogScript::Active());
    testing::internal::CaptureStderr();

    struct BoxCase {
        unsigned flags;
        int expected;
    };
    // The default-button flag picks by position: button 2 of Yes/No is No, button 3 of
    // Yes/No/Cancel is Cancel, and without a flag Retry/Cancel gives its first button, Retry.
    for (const BoxCase& c : {BoxCase{win::MB_OK, win::IDOK}, BoxCase{win::MB_YESNO | win::MB_DEFBUTTON2, win::IDNO},
                             BoxCase{win::MB_YESNOCANCEL | win::MB_DEFBUTTON3, win::IDCANCEL},
                             BoxCase{win::MB_RETRYCANCEL, win::IDRETRY}})
        EXPECT_EQ(win::MessageBox(form, QStringLiteral("停止服务？\n现在"), QStringLiteral("警告"), c.flags), c.expected) << c.flags;

    struct DlgCase {
        TMsgDlgButtons buttons;
        int expected;
    };
    // These boxes carry no default-button flag, so the set of buttons decides. Abort/Retry/Ignore
    // gives Retry, and No with Cancel gives No.
    for (const DlgCase& c : {DlgCase{mbYesNoCancel, mrYes}, DlgCase{mbOKCancel, mrOk}, DlgCase{mbAbortRetryIgnore, mrRetry},
                             DlgCase{TMsgDlgButtons{mbNo, mbCancel}, mrNo}})
        EXPECT_EQ(MessageDlg(QStringLiteral("保存吗？"), mtConfirmation, c.buttons), c.expected);

    QString value = QStringLiteral("sa");
    // An unanswered input counts as accepted with the text it was opened with, whereas the file
    // and print dialogs below count as cancelled.
    EXPECT_TRUE(InputQuery(QStringLiteral("登录"), QStringLiteral("用户名"), value));
    EXPECT_EQ(value, "sa");
    TOpenDialog open(form);
    EXPECT_FALSE(open.Execute());
    TPrintDialog print(form);
    EXPECT_FALSE(print.Execute());
    TQuestionForm question(form);
    EXPECT_EQ(question.ShowModal(), mrCancel);
    auto* popup = new TPopupMenu(form);
    // A pop-up menu has no caption, so its component name identifies it in the error output and in
    // the answers file.
    popup->SetName("PopupMenu1");
    bool clicked = false;
    TMenuItem* item = NewItem(form, QStringLiteral("删除"));
    item->OnClick = [&](TObject*) { clicked = true; };
    popup->Items()->Add(item);
    popup->Popup(5, 5);
    EXPECT_FALSE(clicked);

    const QString errors = QString::fromStdString(testing::internal::GetCapturedStderr());
    // Each dialog writes one line; a line break inside its text is written as a backslash and an n
    // so that the entry stays on that line.
    for (const char16_t* line :
         {u"ui_tests: dialog \"警告\" \"停止服务？\\n现在\" -> No (no answer, default)\n",
          u"ui_tests: dialog \"确认\" \"保存吗？\" -> Retry (no answer, default)\n",
          u"ui_tests: dialog \"登录\" \"用户名\" -> OK \"sa\" (no answer, default)\n",
          u"ui_tests: dialog \"\" \"\" -> Cancel (no answer, default)\n",
          u"ui_tests: dialog \"选择仓库\" \"\" -> Cancel (no answer, default)\n",
          u"ui_tests: dialog \"PopupMenu1\" \"\" -> dismissed (no answer, default)\n"})
        EXPECT_TRUE(errors.contains(QString::fromUtf16(line))) << QString::fromUtf16(line).toStdString() << errors.toStdString();
    // Four message boxes, four MessageDlg calls, one input, one file dialog, one print dialog, one
    // modal form and one pop-up make 13, so defaulted dialogs are logged like answered ones.
    EXPECT_EQ(TDialogScript::Log().size(), 13u);
}

TEST_F(Dialogs, TheAnswersFileAnswersByCaptionAndTextPrefix)
{
    // The fields are caption, start of the text, button and an optional value. A star fits any
    // caption and an empty text any text; a button may be a name in either case or a number. In
    // the text \n stands for a line break, and \| is a plain bar in the value. The first box below
    // fits both 警告 lines and gets the yes of the earlier one.
    AnswersFile answers("# answers of this test\n"
                        "\n"
                        "警告|当前服务器共有|yes\n"
                        "警告||No\n"
                        "*|第一行\\n第二|7\n"
                        "数量|输入|OK|12\\|3\n"
                        "打开||OK|/tmp/a.txt\n"
                        "选择仓库||Retry\n"
                        "PopupMenu1||OK|删除(D)\n"
                        "bad line without a button\n"
                        "x|y|Maybe\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(win::MessageBox(form, QStringLiteral("当前服务器共有2活动连接。\n是否断开所有连接？"), QStringLiteral("警告"), win::MB_YESNO),
              win::IDYES);
    EXPECT_EQ(win::MessageBox(form, QStringLiteral("别的"), QStringLiteral("警告"), win::MB_YESNO), win::IDNO);
    // Answered by the line with the star: its text matches across the line break as a prefix, and
    // its number 7 is the value of mrNo.
    EXPECT_EQ(MessageDlg(QStringLiteral("第一行\n第二行"), mtInformation, mbYesNoCancel), mrNo);
    EXPECT_EQ(InputBox(QStringLiteral("数量"), QStringLiteral("输入数量"), "1"), "12|3");
    TOpenDialog open(form);
    open.Title = QStringLiteral("打开");
    ASSERT_TRUE(open.Execute());
    EXPECT_EQ(open.FileName, "/tmp/a.txt");
    TQuestionForm question(form);
    EXPECT_EQ(question.ShowModal(), mrRetry);
    auto* popup = new TPopupMenu(form);
    popup->SetName("PopupMenu1");
    int clicked = 0;
    for (const char16_t* caption : {u"修改(&E)", u"删除(&D)"}) {
        TMenuItem* item = NewItem(form, QString::fromUtf16(caption), popup->Items()->Count() + 1);
        // The item is captured by value because the loop variable is gone when the handler runs;
        // the counter outside the loop is captured by reference.
        item->OnClick = [&clicked, item](TObject*) { clicked = static_cast<int>(item->Tag); };
        popup->Items()->Add(item);
    }
    popup->Popup(5, 5);
    // The file says 删除(D) while the caption is 删除(&D), so the hotkey mark is ignored in the match
    // and the second item, tag 2, is clicked.
    EXPECT_EQ(clicked, 2);

    const QString errors = QString::fromStdString(testing::internal::GetCapturedStderr());
    // The comment and the blank line at the top are counted too, which puts the two malformed
    // lines at 10 and 11. They are reported and skipped, and the lines before them still work.
    EXPECT_TRUE(errors.contains(QStringLiteral("MW_DIALOG_ANSWERS line 10 skipped: bad line without a button\n"))) << errors.toStdString();
    EXPECT_TRUE(errors.contains(QStringLiteral("MW_DIALOG_ANSWERS line 11 skipped: x|y|Maybe\n")));
    EXPECT_TRUE(errors.contains(QStringLiteral("ui_tests: dialog \"数量\" \"输入数量\" -> OK \"12|3\" (MW_DIALOG_ANSWERS)\n")))
        << errors.toStdString();

    // The script of the process comes first.
    TDialogScript::Push(Answer(win::IDNO));
    // The file would answer Yes to this text, so getting No shows that the pushed answer was
    // taken.
    EXPECT_EQ(win::MessageBox(form, QStringLiteral("当前服务器共有1活动连接。"), QStringLiteral("警告"), win::MB_YESNO), win::IDNO);
}

TEST_F(Dialogs, AProgramWithoutADisplayRunsOffscreenAndItsAnswersFileDrivesIt)
{
    AnswersFile answers("警告|当前服务器共有|Yes\n"
                        "登录|请输入|OK|admin\n"
                        "帐套选择||OK\n");
    // The environment is copied after the answers file has set its variable, so the helper process
    // inherits the path. Swapping these two steps would leave the helper without answers.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // With the display variables and the platform choice removed, the helper has to settle on the
    // offscreen platform by itself.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(QString::fromLatin1(name));
    uitest::HelperRun run = uitest::RunHelper({"dialogs"}, env);
    EXPECT_EQ(run.ExitCode, 0);
    // The numbers are the returned results: 6 is Yes, 1 is OK and 2 is Cancel. The DLG line and
    // the last form have no matching entry in the file and show the defaults.
    EXPECT_EQ(run.Lines, (QStringList{"PLATFORM offscreen headless", "BOX 6", "DLG 6", "INPUT 1 admin", "FORM 1",
                                      "UNANSWERED FORM 2"}));
    for (const char16_t* line : {u"mwhelper: dialog \"警告\" \"当前服务器共有2活动连接。\\n是否断开所有连接？\" -> Yes (MW_DIALOG_ANSWERS)",
                                 u"mwhelper: dialog \"确认\" \"保存修改吗？\" -> Yes (no answer, default)",
                                 u"mwhelper: dialog \"登录\" \"请输入用户名\" -> OK \"admin\" (MW_DIALOG_ANSWERS)",
                                 u"mwhelper: dialog \"帐套选择\" \"\" -> OK (MW_DIALOG_ANSWERS)",
                                 u"mwhelper: dialog \"其他\" \"\" -> Cancel (no answer, default)"})
        EXPECT_TRUE(run.Errors.contains(QString::fromUtf16(line))) << QString::fromUtf16(line).toStdString() << "\n"
                                                                   << run.Errors.toStdString();
}

TEST_F(Dialogs, TheWatcherHearsEveryDialogAnsweredWithoutAPerson)
{
    std::vector<QString> heard;
    // The watcher holds a reference to a local vector, so it has to be removed before the test
    // returns; Reset does not do that.
    TDialogScript::SetWatcher([&](const TDialogRequest& r, const TDialogAnswer& a) {
        heard.push_back(r.Caption + u'|' + r.Text + u'|' + QString::number(a.Result));
    });
    {
        // The script, the answers file, then the headless default.
        TDialogScript::Push(Answer(win::IDNO));
        EXPECT_EQ(win::MessageBox(form, QStringLiteral("删除吗？"), QStringLiteral("询问"), win::MB_YESNO), win::IDNO);
        // Takes the script out of use, so that the next boxes are answered by the file or the
        // default instead of raising for want of a pushed answer.
        TDialogScript::Reset();
        AnswersFile answers("退出询问|是否确认|OK\n");
        testing::internal::CaptureStderr();
        EXPECT_EQ(win::MessageBox(form, QStringLiteral("是否确认退出?"), QStringLiteral("退出询问"), win::MB_OKCANCEL),
                  win::IDOK);
        // The file has no line for this caption, so the box falls through to the headless default,
        // OK.
        EXPECT_EQ(win::MessageBox(form, QStringLiteral("记录已删除！"), QStringLiteral("错误"), win::MB_OK), win::IDOK);
        testing::internal::GetCapturedStderr();
    }
    // Reset keeps the watcher; null removes it.
    TDialogScript::Push(Answer(win::IDYES));
    win::MessageBox(form, QStringLiteral("继续？"), QStringLiteral("询问"), win::MB_YESNO);
    TDialogScript::SetWatcher(nullptr);
    TDialogScript::Push(Answer(win::IDYES));
    win::MessageBox(form, QStringLiteral("不再听到"), QStringLiteral("询问"), win::MB_YESNO);
    // The results are 7 for No, 1 for OK twice and 6 for Yes. Five boxes were shown but four are
    // heard, because the last came after the watcher was removed.
    EXPECT_EQ(heard, (std::vector<QString>{QStringLiteral("询问|删除吗？|7"), QStringLiteral("退出询问|是否确认退出?|1"),
                                           QStringLiteral("错误|记录已删除！|1"), QStringLiteral("询问|继续？|6")}));
}

// In an owner-drawn menu, the window list of an MDI frame and items added under an item after
// its handlers were set are drawn by the handlers of the item they lie under, in the menu, as
// its own items are: here a blue band down the left and white beside it on every row.
TEST_F(Menus, TheWindowListAndLaterItemsAreDrawnLikeTheRestOfTheirMenu)
{
    form->SetFormStyle(fsMDIForm);
    form->SetBounds(0, 0, 600, 400);
    auto* menu = new TMainMenu(form);
    TMenuItem* window = NewItem(menu, QStringLiteral("窗口"), 9999);
    TMenuItem* cascade = NewItem(menu, QStringLiteral("层叠"), 901);
    TMenuItem* tools = NewItem(menu, QStringLiteral("外挂工具"));
    tools->Add(NewItem(menu, QStringLiteral("外挂程序设置")));
    window->Add(cascade);
    window->Add(tools);
    menu->Items()->Add(window);
    std::vector<QString> drawn;
    // Handlers go to these four items alone. The window entries and the tool added later get none
    // of their own, so their rows can look right just by using the handlers of the item above
    // them.
    for (TMenuItem* item : {window, cascade, tools, tools->Items(0)}) {
        item->OnMeasureItem = [](TObject*, TCanvas*, int& width, int& height) {
            width = 160;
            height = 22;
        };
        item->OnAdvancedDrawItem = [&drawn](TObject* sender, TCanvas* c, const TRect& r, TOwnerDrawState) {
            // The sender is the entry being drawn, not the item that lent its handler; the
            // searches in this list for the second window and the later tool depend on that.
            drawn.push_back(static_cast<TMenuItem*>(sender)->Caption());
            c->Brush()->SetColor(clWhite);
            c->FillRect(r);
            c->Brush()->SetColor(clBlue);
            c->FillRect(TRect(r.Left, r.Top, r.Left + 24, r.Bottom));
        };
    }
    menu->SetOwnerDraw(true);
    // A tool added later, owned by the submenu, as the tools file's items are.
    TMenuItem* tool = NewItem(tools, QStringLiteral("计算器"));
    tools->Add(tool);
    form->SetMenu(menu);
    form->SetWindowMenu(window);
    Application->SetMainForm(form);
    ShowActive();
    for (int i = 0; i < 2; ++i) {
        auto* child = new TForm(Application);
        child->SetFormStyle(fsMDIChild);
        child->SetCaption(QStringLiteral("单据%1").arg(i));
        child->Show();
        QApplication::processEvents();
    }

    // Opened by a click on the menu bar.
    QMenuBar* bar = form->MenuBar();
    // The click goes to the top-level window, so the centre of the menu title is first mapped from
    // the bar to the form.
    QTest::mouseClick(form->Widget()->windowHandle(), Qt::LeftButton, {}, bar->mapTo(form->Widget(), bar->actionGeometry(window->Action()).center()));
    QMenu* qmenu = window->SubMenu();
    ASSERT_TRUE(uitest::ProcessEventsUntil([&] { return qmenu->isVisible(); }));
    // Returns the texts of the rows that look wrong, so a failure names them. The blue band is 24
    // pixels wide: 4 pixels in must be blue and 30 pixels in white, and the height of 22 shows
    // that the measure handler was used as well.
    auto rowsDrawnByTheHandlers = [](QMenu* m) {
        QImage shot = m->grab().toImage();
        QStringList wrong;
        for (QAction* a : m->actions()) {
            if (a->isSeparator()) continue;
            const QRect row = m->actionGeometry(a);
            if (shot.pixelColor(row.left() + 4, row.center().y()) != QColor(Qt::blue) ||
                shot.pixelColor(row.left() + 30, row.top() + 2) != QColor(Qt::white) || row.height() != 22)
                wrong << a->text();
        }
        return wrong;
    };
    EXPECT_EQ(qmenu->actions().size(), 5) << "层叠, 外挂工具, the line, two windows";
    EXPECT_EQ(rowsDrawnByTheHandlers(qmenu), QStringList());
    EXPECT_NE(std::find(drawn.begin(), drawn.end(), QStringLiteral("&2 单据1")), drawn.end()) << "drawn as itself";
    QMenu* toolsMenu = tools->SubMenu();
    // Making the entry active in an open menu opens its submenu after a while, hence the wait on
    // the next line.
    qmenu->setActiveAction(tools->Action());
    ASSERT_TRUE(uitest::ProcessEventsUntil([&] { return toolsMenu->isVisible(); }));
    EXPECT_EQ(rowsDrawnByTheHandlers(toolsMenu), QStringList());
    EXPECT_NE(std::find(drawn.begin(), drawn.end(), QStringLiteral("计算器")), drawn.end());
    // The submenu is closed before the menu it hangs from, and both before the child windows
    // listed in the menu are freed.
    toolsMenu->hide();
    qmenu->hide();
    QApplication::processEvents();
    while (form->MDIChildCount() > 0) Free(form->MDIChildren(0));
    Application->SetMainForm(nullptr);
}
