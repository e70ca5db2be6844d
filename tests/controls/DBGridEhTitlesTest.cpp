// Grouped titles on shown grids: the header tree made from "|"-separated captions, the heights
// measured from it, the errors of captions that cannot be grouped, and the word functions.
#include <gtest/gtest.h>

#include "platform/ui/WinGdi.h"
#include "tests/controls/ControlsTestSupport.h"

using namespace vcl;
using namespace controls;
using namespace controlstest;

namespace {

// Builds grids whose captions look like "A|x", turns grouping on and compares the head tree with
// the one the captions call for. GridWith overwrites the shared grid pointer without freeing the
// old grid, so a test that wants another grid calls Free first. Captions are set before
// SetUseMultiTitle; the result is then read through HeadTree, LeafOf and Shape, and heights are
// checked against TextHeight, which measures in the grid's own title font. The word functions are
// tested at the end without a grid.
class GridTitles : public FormTest {
protected:
    TCustomDBGridEh* GridWith(std::initializer_list<const char*> captions, int width = 80)
    {
        grid = ShowGrid(200);
        for (const char* caption : captions) {
            TZevColumn* column = grid->Columns()->Add();
            column->Title()->SetCaption(QString::fromUtf8(caption));
            column->SetWidth(width);
        }
        ProcessEvents();
        return grid;
    }
    // The tree as text: a node's text, its children in brackets.
    static std::string Shape(THeadTreeNode* parent)
    {
        std::string out;
        THeadTreeNode* first = parent->FirstChild;
        if (!first) return out;
        // Siblings form a ring: the walk ends when Next returns to the first node, not at a null,
        // and needs do-while because it starts on its own end condition. The parent's own text is
        // left out, so "Root" does not show up in a shape.
        THeadTreeNode* node = first;
        do {
            if (node != first) out += " ";
            out += node->Text.toStdString();
            if (node->FirstChild) out += "(" + Shape(node) + ")";
            node = node->Next;
        } while (node != first);
        return out;
    }
    int TextHeight(const QString& text, int width) const
    {
        TCanvas measure;
        measure.Font()->Assign(*grid->TitleFont());
        // The box goes in with no height. DT_CALCRECT draws nothing and moves Bottom down to the
        // height of the text wrapped at width.
        TRect box(0, 0, width, 0);
        win::DrawText(&measure, text, -1, &box, win::DT_CALCRECT | win::DT_WORDBREAK | win::DT_NOPREFIX);
        return box.Bottom - box.Top;
    }

    TCustomDBGridEh* grid = nullptr;
};

}  // namespace

TEST_F(GridTitles, TreesFromCaptions)
{
    struct TCase {
        std::initializer_list<const char*> captions;
        std::string shape;
    };
    // Equal group names merge only between neighbouring columns: A, B, A gives two separate A
    // nodes. An empty part, as in "A||x", adds no level.
    const TCase cases[] = {
        {{"A|x", "A|y", "B|z"}, "A(x y) B(z)"},
        {{"A|x", "B|y", "A|z"}, "A(x) B(y) A(z)"},
        {{"A|B|x", "A|B|y"}, "A(B(x y))"},
        {{"A||x", "plain"}, "A(x) plain"},
        {{"期初|数量", "期初|金额", "本期|数量"}, "期初(数量 金额) 本期(数量)"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.shape);
        // On the first pass grid is still null, so this relies on Free accepting null.
        Free(grid);
        GridWith(c.captions);
        grid->SetUseMultiTitle(true);
        EXPECT_EQ(Shape(grid->HeadTree()), c.shape);
        // Every column has its leaf, in column order.
        for (int i = 0; i < grid->Columns()->Count(); ++i) EXPECT_EQ(grid->LeafOf(i)->Column, grid->Columns()->Items(i));
    }
    // The groups' widths span their columns and the lines between them.
    Free(grid);
    GridWith({"A|x", "A|y", "B|z"});
    grid->SetUseMultiTitle(true);
    // Two columns of 80 and the one-pixel line between them make 161.
    EXPECT_EQ(grid->HeadTree()->FirstChild->Width, 80 + 1 + 80);
    EXPECT_EQ(grid->HeadTree()->Text, QStringLiteral("Root"));
}

TEST_F(GridTitles, HeightsFromTheMeasuredTexts)
{
    GridWith({"A|x", "A|y", "B"});
    grid->SetVTitleMargin(0);
    grid->SetUseMultiTitle(true);
    // A single letter cannot wrap, so this is the height of exactly one line.
    const int line = TextHeight(QStringLiteral("A"), 76);
    // Two bands of one line each; the ungrouped column fills both.
    EXPECT_EQ(grid->HeadTree()->Height, 2 * line);
    EXPECT_EQ(grid->LeafOf(0)->Height, line);
    EXPECT_EQ(grid->LeafOf(2)->Height, 2 * line);
    EXPECT_EQ(grid->HeadTree()->FirstChild->Height, line);
    EXPECT_EQ(grid->RowHeights(0), 2 * line - 1);  // with dghFixed3D
    grid->SetVTitleMargin(10);
    // The margin is added to each band, not once to the row: with a line of 13 the row is 2 * 23 -
    // 1 = 45.
    EXPECT_EQ(grid->RowHeights(0), 2 * (line + 10) - 1);

    // A sort marker takes 16 pixels of a leaf's text width: a caption that just fits wraps.
    const QString caption = QStringLiteral("WW WW WW");
    TCanvas measure;
    measure.Font()->Assign(*grid->TitleFont());
    Free(grid);
    // The column is 6 pixels wider than the caption, enough for one line. The marker's 16 pixels
    // then leave the text 10 short of its width, which forces the wrap.
    GridWith({"G|WW WW WW"}, measure.TextWidth(caption) + 6);
    grid->SetUseMultiTitle(true);
    const int plain = grid->RowHeights(0);
    grid->Columns()->Items(0)->Title()->SetSortMarker(smDownEh);
    grid->LayoutChanged();
    EXPECT_EQ(grid->LeafOf(0)->SortIndent, 16);
    EXPECT_GT(grid->RowHeights(0), plain);
}

TEST_F(GridTitles, CaptionsThatCannotBeGroupedAndNodesOutsideTheTree)
{
    // B is a second-level group in the first column and a top-level one in its neighbour, so the
    // two cannot be joined.
    GridWith({"A|B|x", "B|y"});
    EXPECT_EQ(ErrorOf([&] { grid->SetUseMultiTitle(true); }), "ATo not in level");

    THeadTreeNode root(QStringLiteral("Root"), 10, 0);
    THeadTreeNode* a = root.AddChild(&root, QStringLiteral("a"), 10, 5);
    THeadTreeNode* b = root.Add(a, QStringLiteral("b"), 10, 5);
    // Linked to no tree, so both Add and Union must refuse it as a reference node.
    THeadTreeNode stranger;
    EXPECT_EQ(ErrorOf([&] { root.Add(&stranger, QStringLiteral("c"), 1, 1); }), "Node not in Tree");
    EXPECT_EQ(ErrorOf([&] { root.Union(&stranger, a, QStringLiteral("g"), 2); }), "Node not in Tree");
    // Both nodes are siblings here, yet the call is refused: the first node given has to come
    // before the last.
    EXPECT_EQ(ErrorOf([&] { root.Union(b, a, QStringLiteral("g"), 2); }), "ATo not in level");
    // The new group takes 4 of the 10 units of height that a was given, which leaves a with 6.
    root.Union(a, b, QStringLiteral("g"), 4);
    EXPECT_EQ(Shape(&root), "g(a b)");
    EXPECT_EQ(a->Height, 6);
    int visited = 0;
    root.DoForAllNode([&](THeadTreeNode*) { ++visited; });
    // g, a and b are counted; the root the walk starts from is not.
    EXPECT_EQ(visited, 3);
}

TEST_F(GridTitles, AColumnFreedUnderGroupedTitlesBeforeTheLayout)
{
    // A column freed while a lock holds the layout back: the paint, a press and a tooltip over
    // every title that come before the layout never reach the freed column.
    for (bool gridLock : {true, false}) {
        SCOPED_TRACE(gridLock ? "the grid's update lock" : "the columns' update lock");
        Free(grid);
        GridWith({"A|x", "A|y", "B|z"});
        grid->SetUseMultiTitle(true);
        grid->SetShowHint(true);
        for (int i = 0; i < 3; ++i) grid->Columns()->Items(i)->Title()->SetToolTips(true);
        ProcessEvents();
        if (gridLock) grid->BeginUpdate();
        else grid->Columns()->BeginUpdate();
        // The grouped tree was built with three columns and stays as it is until the lock ends, so
        // it is out of step with the column list from here on.
        Free(grid->Columns()->Items(0));
        grid->Invalidate();
        Pixels(grid->ClientWidget());
        for (int col = grid->IndicatorOffset(); col < grid->ColCount(); ++col) {
            const TRect title = grid->CellRect(col, 0);
            // Three pixels above the title's bottom lies in the leaf band, so the press and the
            // hint look up a leaf and not a group.
            const QPoint leaf((title.Left + title.Right) / 2, title.Bottom - 3);
            QTest::mouseClick(grid->ClientWidget(), Qt::LeftButton, {}, leaf);
            THintInfo info;
            info.HintControl = grid;
            info.CursorPos = {leaf.x(), leaf.y()};
            info.CursorRect = grid->ClientRect();
            grid->Perform(CM_HINTSHOW, 0, reinterpret_cast<intptr_t>(&info));
        }
        // Until the layout the remaining columns keep their own leaves.
        EXPECT_EQ(grid->LeafOf(0)->Column, grid->Columns()->Items(0));
        EXPECT_EQ(grid->LeafOf(1)->Column, grid->Columns()->Items(1));
        // Two columns remain, so index 2 has no leaf and the answer is null.
        EXPECT_EQ(grid->LeafOf(2), nullptr);
        if (gridLock) grid->EndUpdate();
        else grid->Columns()->EndUpdate();
        ProcessEvents();
        EXPECT_EQ(Shape(grid->HeadTree()), "A(y) B(z)");
    }
}

TEST(GridWords, WordsSeparatedByRunsOfDelimiters)
{
    struct TCase {
        const char* text;
        int n;
        const char* word;
        int start;
    };
    // Starts count characters from 1, and 0 means there is no such word. Delimiters in a row count
    // as one break, so the second word of "A||x" is x, at 4.
    const TCase cases[] = {
        {"A|B|x", 1, "A", 1}, {"A|B|x", 3, "x", 5}, {"A||x", 2, "x", 4}, {"||A", 1, "A", 3},
        {"A|x", 3, "", 0},    {"", 1, "", 0},       {"金额|数量", 2, "数量", 4},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.text);
        const QString text = QString::fromUtf8(c.text);
        // Starts at a value no case expects, so a missing word must set pos to 0 and not leave it
        // alone.
        int pos = -1;
        EXPECT_EQ(NthWordWithIndex(c.n, text, QStringLiteral("|"), pos), QString::fromUtf8(c.word));
        EXPECT_EQ(pos, c.start);
        EXPECT_EQ(WordStartIndex(c.n, text, QStringLiteral("|")), c.start);
        EXPECT_EQ(NthWord(c.n, text, QStringLiteral("|")), QString::fromUtf8(c.word));
    }
    // The delimiters are a set of single characters: the comma and the space after a form one run,
    // and b is the second word.
    EXPECT_EQ(NthWord(2, QStringLiteral("a, b;c"), QStringLiteral(",; ")), QStringLiteral("b"));
}
