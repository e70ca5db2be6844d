// The level-code tree view on an ADO query over the SQL stand-in: building, inserting,
// renaming, deleting, dragging with renumbering (all or nothing), and checks; after each step
// a fresh query of the table must give the tree.
#include <QLineEdit>
#include <QTreeWidget>
#include <functional>
#include <map>

#include "controls/ZevDBCtrls.h"
#include "tests/controls/ControlsTestSupport.h"

using namespace vcl;
using namespace controls;
using namespace controlstest;

class LCodeTree : public FormTest {
protected:
    static constexpr const char* kTable = "create table Tree(ID int primary key, NAME varchar(20), LCODE varchar(20), CHK int";
    // The table made again with a constraint that refuses some writes, before Load.
    void RefuseBy(const std::string& constraint)
    {
        sql->Execute("drop table Tree");
        sql->Execute(std::string(kTable) + ", " + constraint + ")");
    }
    void SetUp() override
    {
        FormTest::SetUp();
        sql = std::make_unique<TSqlInstance>();
        sql->Execute(std::string(kTable) + ")");
        query = new TADOQuery(form);
        query->SetConnection(sql->Shop());
        query->SQL().SetText("select * from Tree order by LCODE");
        source = new TDataSource(form);
        source->SetDataSet(query);
        tree = new TZevDBLCodeTreeView(form);
        tree->SetParent(form);
        tree->SetBounds(10, 10, 300, 260);
        tree->SetName("Tree1");
        tree->SetDataField("NAME");
        tree->SetDisplayField("LCODE/* */NAME");
        tree->SetKeyField("ID");
        tree->SetLCodeField("LCODE");
        tree->OnAssignNewKey = [this](TObject*, int& key) { key = ++lastKey; };
        Application->OnException = [this](TObject*, const Exception& e) { reported.push_back(e.Message()); };
    }
    void TearDown() override
    {
        Application->OnException = {};
        FormTest::TearDown();
        query = nullptr;
        sql.reset();
    }
    // Rows (ID, NAME, LCODE[, CHK]) into the table, then the tree shown on them.
    void Load(std::initializer_list<std::tuple<int, const char*, const char*, int>> rows)
    {
        for (auto [id, name, code, check] : rows) {
            sql->Execute("insert into Tree values(" + std::to_string(id) + ", '" + name + "', '" + code + "', " + std::to_string(check) +
                         ")");
            lastKey = std::max(lastKey, id);
        }
        query->Open();
        tree->SetDataSource(source);
        form->Show();
        QApplication::setActiveWindow(form->Widget());
        ProcessEvents();
    }
    // The tree as "level:text" lines in node order.
    std::vector<std::string> TreeShape() const
    {
        std::vector<std::string> out;
        for (TTreeNode* n = tree->Items()->GetFirstNode(); n; n = n->GetNext())
            out.push_back(std::to_string(n->Level()) + ":" + n->Text().toStdString());
        return out;
    }
    // What a fresh query of the table shows: the records in code order (unchecked ones left
    // out unless shown), each at the level of its code.
    std::vector<std::string> TableShape(bool hideUnchecked = false) const
    {
        TADOQuery fresh;
        fresh.SetConnection(sql->Shop());
        fresh.SQL().SetText("select * from Tree order by LCODE");
        fresh.Open();
        std::vector<std::string> out;
        for (; !fresh.Eof(); fresh.Next()) {
            if (hideUnchecked && fresh.FieldByName("CHK")->AsInteger() != 0) continue;
            const std::string code = fresh.FieldByName("LCODE")->AsString();
            out.push_back(std::to_string(code.size() / 2 - 1) + ":" + code + " " + fresh.FieldByName("NAME")->AsString());
        }
        return out;
    }
    // The codes of the table by ID.
    std::map<int, std::string> Codes() const
    {
        TADOQuery fresh;
        fresh.SetConnection(sql->Shop());
        fresh.SQL().SetText("select ID, LCODE from Tree");
        fresh.Open();
        std::map<int, std::string> out;
        for (; !fresh.Eof(); fresh.Next()) out[fresh.FieldByName("ID")->AsInteger()] = fresh.FieldByName("LCODE")->AsString();
        return out;
    }
    TTreeNode* Node(const char* code) const
    {
        const QString prefix = QString::fromUtf8(code) + " ";
        for (TTreeNode* n = tree->Items()->GetFirstNode(); n; n = n->GetNext())
            if (n->Text().startsWith(prefix)) return n;
        ADD_FAILURE() << "no node " << code;
        return nullptr;
    }
    // Ends the label editing under way with text.
    void Label(const QString& text)
    {
        ProcessEvents();
        auto* editor = tree->Widget()->findChild<QLineEdit*>();
        ASSERT_NE(editor, nullptr);
        editor->setText(text);
        QTest::keyClick(editor, Qt::Key_Return);
        ProcessEvents();
    }
    std::string Inserted(TTreeNode* parent, const QString& text)
    {
        tree->SetSelected(parent);
        tree->InsertNode(parent == nullptr, "new");
        Label(text);
        EXPECT_EQ(TreeShape(), TableShape(!tree->ShowCheck() && !tree->CheckField().empty()));
        return Codes()[lastKey];
    }
    QPoint TextOf(TTreeNode* node) const
    {
        const TRect r = node->DisplayRect(true);
        return QPoint(r.Left + 4, (r.Top + r.Bottom) / 2);
    }
    void Drag(TTreeNode* from, TTreeNode* to)
    {
        QWidget* vp = tree->ClientWidget();
        const QPoint a = TextOf(from), b = to ? TextOf(to) : QPoint(20, vp->height() - 3);
        QTest::mousePress(vp, Qt::LeftButton, {}, a);
        QTest::mouseMove(vp, a + QPoint(3, 3));
        QTest::mouseMove(vp, b);
        QTest::mouseRelease(vp, Qt::LeftButton, {}, b);
        ProcessEvents();
    }

    std::unique_ptr<TSqlInstance> sql;
    TADOQuery* query = nullptr;
    TDataSource* source = nullptr;
    TZevDBLCodeTreeView* tree = nullptr;
    int lastKey = 0;
    std::vector<std::string> reported;
};

TEST(LevelCodes, NextSegmentSteps62Symbols)
{
    const std::pair<const char*, const char*> cases[] = {{"01", "02"}, {"09", "0A"}, {"0Z", "0a"}, {"0z", "10"}, {"zy", "zz"}, {"Az", "B0"}};
    for (auto [from, to] : cases) EXPECT_EQ(AddLCode(from), to) << from;
    EXPECT_EQ(AddLCode("zz"), "") << "nothing after zz";
}

TEST_F(LCodeTree, BuildsRootsAndChildrenFromTheCodes)
{
    Load({{1, "a", "01", 0}, {2, "b", "0101", 0}, {3, "c", "0102", 0}, {4, "d", "02", 0}});
    EXPECT_EQ(TreeShape(), (std::vector<std::string>{"0:01 a", "1:0101 b", "1:0102 c", "0:02 d"}));
    EXPECT_EQ(TreeShape(), TableShape());
    EXPECT_EQ(tree->KeyList(), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(tree->ParentList(), (std::vector<int>{-1, 1, 1, -1}));
    EXPECT_EQ(tree->LCodeList(), (std::vector<std::string>{"01", "0101", "0102", "02"}));
    EXPECT_EQ(TZevDBLCodeTreeView::NodeKey(Node("0102")), 3);

    // Only lengths count: 0101 before 01 makes two roots.
    query->SQL().SetText("select * from Tree where ID <= 2 order by ID desc");
    query->Open();
    EXPECT_EQ(TreeShape(), (std::vector<std::string>{"0:0101 b", "0:01 a"}));
    query->Close();
    EXPECT_TRUE(tree->TextList().empty()) << "emptied when the dataset closes";
    EXPECT_EQ(tree->Items()->Count(), 0);
}

TEST_F(LCodeTree, InsertTakesTheNextFreeSegmentUnderItsParent)
{
    Load({{1, "a", "01", 0}, {2, "b", "0109", 0}, {3, "c", "02", 0}, {4, "d", "030z", 0}, {5, "e", "03", 0}});
    EXPECT_EQ(Inserted(Node("01"), "after 09"), "010A");
    EXPECT_EQ(Inserted(Node("03"), "after 0z"), "0310");
    EXPECT_EQ(Inserted(Node("02"), "first"), "0201");
    EXPECT_EQ(Inserted(nullptr, "root"), "04");
    EXPECT_EQ(TZevDBLCodeTreeView::NodeKey(Node("04")), lastKey);
    EXPECT_EQ(tree->LCodeList().size(), 9u);
    EXPECT_TRUE(reported.empty());
}

TEST_F(LCodeTree, InsertSkipsTheCodesOfHiddenRecords)
{
    tree->SetCheckField("CHK");
    Load({{1, "a", "01", 0}, {2, "b", "02", 0}, {3, "hidden", "03", 1}});
    EXPECT_EQ(TreeShape(), (std::vector<std::string>{"0:01 a", "0:02 b"}));
    EXPECT_EQ(tree->HiddenLCodes(), std::vector<std::string>{"03"});
    EXPECT_EQ(Inserted(nullptr, "new"), "04");
}

TEST_F(LCodeTree, AKeyNotSuppliedRaisesNamingTheControlAndAddsNothing)
{
    Load({{1, "a", "01", 0}});
    tree->OnAssignNewKey = {};
    tree->SetSelected(Node("01"));
    tree->InsertNode(false, "new");
    Label("x");
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0], "请与本软件技术支持联系!错误信息:Tree1的OnAssignNewKey事件中的变参NewKey没有赋值!");
    EXPECT_EQ(TreeShape(), TableShape());
    EXPECT_EQ(tree->Items()->Count(), 1);

    // An empty label, or Esc, abandons the new node and writes nothing.
    tree->OnAssignNewKey = [this](TObject*, int& key) { key = ++lastKey; };
    tree->InsertNode(true, "new");
    Label("");
    EXPECT_EQ(TreeShape(), TableShape());
    tree->InsertNode(true, "new");
    ProcessEvents();
    QTest::keyClick(tree->Widget()->findChild<QLineEdit*>(), Qt::Key_Escape);
    ProcessEvents();
    EXPECT_EQ(TreeShape(), TableShape());
    EXPECT_EQ(tree->Items()->Count(), 1);
}

TEST_F(LCodeTree, SegmentsEndAtZz)
{
    Load({{1, "a", "zz", 0}});
    tree->InsertNode(true, "new");
    Label("x");
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0], "请与本软件技术支持联系!错误信息:Tree1的级次编码已用完,不能再增加下级!");
    EXPECT_EQ(TreeShape(), TableShape());
}

TEST_F(LCodeTree, RenameWritesTheNameAndDeleteTakesLeavesOnly)
{
    Load({{1, "a", "01", 0}, {2, "b", "0101", 0}, {3, "c", "02", 0}});
    int edits = 0;
    tree->OnAfterEditPost = [&](TObject*, bool&) { ++edits; };
    TTreeNode* b = Node("0101");
    tree->SetSelected(b);
    b->EditText();
    Label("bee");
    EXPECT_EQ(b->Text(), "0101 bee");
    EXPECT_EQ(edits, 1);
    EXPECT_EQ(TreeShape(), TableShape());

    int refused = 0;
    tree->OnDeleteNodeHasChildren = [&](TObject*) { ++refused; };
    tree->SetSelected(Node("01"));
    tree->DeleteNode();
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(TableShape().size(), 3u);
    tree->SetSelected(Node("0101"));
    tree->DeleteNode();
    EXPECT_EQ(TreeShape(), (std::vector<std::string>{"0:01 a", "0:02 c"}));
    EXPECT_EQ(TreeShape(), TableShape());
    EXPECT_EQ(tree->KeyList(), (std::vector<int>{1, 3}));

    // A cleared CanGoOn rebuilds the tree from the dataset.
    tree->OnAfterDelete = [](TObject*, bool& canGoOn) { canGoOn = false; };
    tree->SetSelected(Node("02"));
    tree->DeleteNode();
    EXPECT_EQ(TreeShape(), TableShape());
    EXPECT_EQ(tree->KeyList(), std::vector<int>{1});
}

TEST_F(LCodeTree, AFailedOrWithdrawnWriteRebuildsTheTreeSilently)
{
    // The name "refused" is refused, and so is the delete of row 2, which another table's key names.
    RefuseBy("check (NAME <> 'refused')");
    sql->Execute("create table TreeUse(TreeID int references Tree(ID))");
    Load({{1, "a", "01", 0}, {2, "b", "0101", 0}, {3, "c", "02", 0}});
    sql->Execute("insert into TreeUse values(2)");
    struct Case {
        const char* name;
        bool refused;  // the write is refused; else the after-event clears CanGoOn
        std::function<void()> step;
    };
    const Case cases[] = {
        {"insert refused", true, [&] { Inserted(Node("01"), "refused"); }},
        {"insert withdrawn", false, [&] { Inserted(nullptr, "new"); }},
        {"rename refused", true,
         [&] {
             tree->SetSelected(Node("0101"));
             Node("0101")->EditText();
             Label("refused");
         }},
        {"delete refused", true,
         [&] {
             tree->SetSelected(Node("0101"));
             tree->DeleteNode();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> before = TableShape();
        if (!c.refused) tree->OnAfterInsertPost = [](TObject*, bool& canGoOn) { canGoOn = false; };
        c.step();
        ProcessEvents();
        if (c.refused) {
            EXPECT_EQ(TableShape(), before) << "nothing written";
        }
        tree->OnAfterInsertPost = {};
        EXPECT_EQ(TreeShape(), TableShape());
        EXPECT_EQ(tree->LCodeList().size(), tree->KeyList().size());
        EXPECT_EQ(static_cast<int>(tree->KeyList().size()), tree->Items()->Count());
        EXPECT_EQ(query->State(), dsBrowse);
        EXPECT_TRUE(reported.empty()) << "not shown";
    }
}

TEST_F(LCodeTree, DragByMouseMovesTheSubtreeAndRenumbersEveryCode)
{
    Load({{1, "a", "01", 0}, {2, "b", "02", 0}, {3, "c", "03", 0}});
    int drags = 0;
    tree->OnAfterDragPost = [&](TObject*, bool&) { ++drags; };
    Drag(Node("01"), Node("03"));
    EXPECT_EQ(drags, 1);
    EXPECT_EQ(Codes(), (std::map<int, std::string>{{1, "0201"}, {2, "01"}, {3, "02"}}));
    EXPECT_EQ(TreeShape(), TableShape());
    EXPECT_EQ(TreeShape(), (std::vector<std::string>{"0:01 b", "0:02 c", "1:0201 a"}));

    // Drops on its own parent or into its own subtree do nothing.
    Drag(Node("0201"), Node("02"));
    Drag(Node("02"), Node("0201"));
    EXPECT_EQ(drags, 1);
    EXPECT_EQ(Codes(), (std::map<int, std::string>{{1, "0201"}, {2, "01"}, {3, "02"}}));
    // Onto the empty area below the nodes: a root again.
    Drag(Node("0201"), nullptr);
    EXPECT_EQ(Codes(), (std::map<int, std::string>{{1, "03"}, {2, "01"}, {3, "02"}}));
    EXPECT_EQ(TreeShape(), TableShape());
}

TEST_F(LCodeTree, HiddenRecordsMoveWithTheirShownAncestor)
{
    tree->SetCheckField("CHK");
    Load({{1, "a", "01", 0}, {2, "a1", "0101", 0}, {3, "hidden", "0102", 1}, {4, "deep", "010201", 1}, {5, "b", "02", 0},
          {6, "lone", "03", 1}});
    EXPECT_EQ(tree->HiddenLCodes(), (std::vector<std::string>{"0102", "010201", "03"}));
    Drag(Node("01"), Node("02"));
    EXPECT_EQ(Codes(), (std::map<int, std::string>{{1, "0101"}, {2, "010101"}, {3, "010102"}, {4, "01010201"}, {5, "01"}, {6, "03"}}));
    EXPECT_EQ(TreeShape(), TableShape(true));
    // Still reserved: a new child of the moved node skips its hidden child's code.
    EXPECT_EQ(Inserted(Node("0101"), "new"), "010103");
}

TEST_F(LCodeTree, ARefusedRowLeavesEveryCodeAsBefore)
{
    RefuseBy("check (LCODE <> '0201')");
    Load({{1, "a", "01", 0}, {2, "b", "02", 0}, {3, "c", "03", 0}});
    Drag(Node("01"), Node("03"));
    EXPECT_EQ(Codes(), (std::map<int, std::string>{{1, "01"}, {2, "02"}, {3, "03"}}));
    EXPECT_EQ(TreeShape(), TableShape());
    EXPECT_TRUE(reported.empty()) << "not shown";
    EXPECT_FALSE(sql->Shop()->InTransaction());
}

TEST_F(LCodeTree, CheckingSpreadsUpAndUncheckingDown)
{
    TImageList images;
    images.SetSize(8, 8);
    images.AddImage(QImage(8, 8, QImage::Format_RGB32));
    images.AddImage(QImage(8, 8, QImage::Format_RGB32));
    tree->SetCheckField("CHK");
    tree->SetCheckImages(&images);
    tree->SetShowCheck(true);
    Load({{1, "a", "01", 0}, {2, "b", "0101", 0}, {3, "c", "010101", 0}, {4, "d", "02", 0}});
    int checks = 0;
    tree->OnAfterCheckPost = [&](TObject*, bool&) { ++checks; };
    auto checkValues = [&] {
        TADOQuery fresh;
        fresh.SetConnection(sql->Shop());
        fresh.SQL().SetText("select CHK from Tree order by ID");
        fresh.Open();
        std::vector<int> out;
        for (; !fresh.Eof(); fresh.Next()) out.push_back(fresh.FieldByName("CHK")->AsInteger());
        return out;
    };
    // A click on a node's picture unchecks it with its subtree.
    TTreeNode* a = Node("01");
    tree->SetSelected(a);
    const TRect text = a->DisplayRect(true);
    QTest::mouseClick(tree->ClientWidget(), Qt::LeftButton, {}, QPoint(text.Left + 4, (text.Top + text.Bottom) / 2));
    ASSERT_EQ(checks, 0) << "a click on the text does not toggle";
    const int y = (text.Top + text.Bottom) / 2;
    int iconX = -1;
    for (int x = 0; x < text.Right && iconX < 0; ++x)
        if (tree->GetHitTestInfoAt(x, y).Contains(htOnIcon)) iconX = x + 2;
    ASSERT_GE(iconX, 0) << "the check picture";
    QTest::mouseClick(tree->ClientWidget(), Qt::LeftButton, {}, QPoint(iconX, y));
    EXPECT_EQ(checks, 1);
    EXPECT_EQ(checkValues(), (std::vector<int>{1, 1, 1, 0}));
    EXPECT_EQ(Node("010101")->ImageIndex(), 1);
    // A checked node may not go under an unchecked one.
    Drag(Node("02"), Node("0101"));
    EXPECT_EQ(checkValues(), (std::vector<int>{1, 1, 1, 0}));
    EXPECT_EQ(Codes(), (std::map<int, std::string>{{1, "01"}, {2, "0101"}, {3, "010101"}, {4, "02"}}));
    // Checking the leaf checks its ancestors.
    tree->SetCheck(Node("010101"));
    EXPECT_EQ(checkValues(), (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ(Node("01")->SelectedIndex(), 0);
    // Without ShowCheck unchecked records are hidden at the next build.
    tree->SetUnCheck(Node("0101"));
    tree->SetShowCheck(false);
    EXPECT_EQ(TreeShape(), TableShape(true));
    EXPECT_EQ(tree->Images(), nullptr);
}
