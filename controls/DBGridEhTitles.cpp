// Grouped titles: the header tree built from the "|"-separated parts of the column captions,
// its heights measured in the title fonts, the title row's height from it, and the unit's word
// functions (for caption parts and stored layouts).
#include <algorithm>

#include "controls/DBGridEh.h"
#include "platform/ui/WinGdi.h"

using namespace vcl;

namespace controls {

namespace {

const char* const kNodeNotInTree = "Node not in Tree";
const char* const kNotInLevel = "ATo not in level";
const QString kCaptionSeparator = QStringLiteral("|");
// The height a group band has before the tree is measured.
constexpr int kGroupHeight = 20;
// Width held back in a title that shows a sort marker, so that its text wraps earlier.
constexpr int kSortIndent = 16;

}  // namespace

// ---- word functions -----------------------------------------------------------------------------

QString NthWordWithIndex(int N, const QString& S, const QString& Delims, int& Pos)
{
    // Pos counts from 1, and 0 means there is no such word. For "Sales|Net" and N = 2 the word is
    // "Net" and Pos is 7. A run of delimiters counts as one, so empty words are never returned.
    Pos = 0;
    int word = 0;
    const int length = static_cast<int>(S.size());
    int i = 0;
    while (i < length) {
        while (i < length && Delims.contains(S[i])) ++i;
        if (i >= length) break;
        const int start = i;
        while (i < length && !Delims.contains(S[i])) ++i;
        if (++word == N) {
            Pos = start + 1;
            return S.mid(start, i - start);
        }
    }
    return {};
}

int WordStartIndex(int N, const QString& S, const QString& Delims)
{
    int pos = 0;
    NthWordWithIndex(N, S, Delims, pos);
    return pos;
}

QString NthWord(int N, const QString& S, const QString& Delims)
{
    int pos = 0;
    return NthWordWithIndex(N, S, Delims, pos);
}

// ---- THeadTreeNode ------------------------------------------------------------------------------

THeadTreeNode::~THeadTreeNode()
{
    // Only a node without a parent frees its children here. Whoever deletes a node that has one
    // must call FreeAllChild on it first, as the loop below does.
    if (!Parent) FreeAllChild();
}

void THeadTreeNode::FreeAllChild()
{
    THeadTreeNode* first = FirstChild;
    FirstChild = nullptr;
    if (!first) return;
    // The ring is opened, then each child frees its own children before it goes.
    THeadTreeNode* node = first;
    do {
        THeadTreeNode* next = node->Next;
        node->FreeAllChild();
        delete node;  // it has a parent: its destructor frees nothing more
        node = next;
    } while (node != first);
}

bool THeadTreeNode::Find(const THeadTreeNode* ANode) const
{
    // Searches this node, the siblings that follow it round the ring, and their subtrees. The test
    // for null ends the search at a node that is in no ring.
    const THeadTreeNode* node = this;
    do {
        if (node == ANode) return true;
        if (node->FirstChild && node->FirstChild->Find(ANode)) return true;
        node = node->Next;
    } while (node && node != this);
    return false;
}

bool THeadTreeNode::inSubtree(const THeadTreeNode* node) const
{
    // Find starts at the first child, so the siblings of this node are not searched.
    return node == this || (FirstChild && FirstChild->Find(node));
}

THeadTreeNode* THeadTreeNode::Add(THeadTreeNode* AAfter, const QString& AText, int AHeight, int AWidth)
{
    if (!AAfter || !inSubtree(AAfter)) throw Exception(kNodeNotInTree);
    auto* node = new THeadTreeNode(AText, AHeight, AWidth);
    node->Parent = AAfter->Parent;
    // The new node takes over AAfter's successor, so the ring stays closed even when AAfter was
    // the last of its level.
    node->Next = AAfter->Next;
    AAfter->Next = node;
    return node;
}

THeadTreeNode* THeadTreeNode::AddChild(THeadTreeNode* ANode, const QString& AText, int AHeight, int AWidth)
{
    if (!ANode || !inSubtree(ANode)) throw Exception(kNodeNotInTree);
    auto* node = new THeadTreeNode(AText, AHeight, AWidth);
    node->Parent = ANode;
    if (!ANode->FirstChild) {
        ANode->FirstChild = node;
        // An only child points to itself. The loops over a level rely on this, as they stop when
        // they are back at the first node and not at null.
        node->Next = node;
    } else {
        THeadTreeNode* last = ANode->FirstChild;
        while (last->Next != ANode->FirstChild) last = last->Next;
        last->Next = node;
        node->Next = ANode->FirstChild;
    }
    return node;
}

void THeadTreeNode::Union(THeadTreeNode* AFrom, THeadTreeNode* ATo, const QString& AText, int AHeight)
{
    if (!AFrom || !inSubtree(AFrom)) throw Exception(kNodeNotInTree);
    THeadTreeNode* parent = AFrom->Parent;
    THeadTreeNode* levelFirst = parent ? parent->FirstChild : AFrom;
    if (!ATo) throw Exception(kNotInLevel);
    // ATo must be reached from AFrom before the ring comes round to the first node of the level.
    // This is checked before anything is changed, so a failure leaves the tree as it was. AFrom
    // and ATo may be the same node.
    for (THeadTreeNode* node = AFrom; node != ATo;) {
        node = node->Next;
        if (node == levelFirst) throw Exception(kNotInLevel);
    }

    // The group first goes in behind ATo, which gives it the right successor; then the node before
    // AFrom is pointed at it. When the range is the whole level, the group ends up pointing to
    // itself.
    THeadTreeNode* group = Add(ATo, AText, AHeight, 0);
    group->LineWidth = ATo->LineWidth;
    // The group takes AFrom's place in the level.
    THeadTreeNode* before = AFrom;
    while (before->Next != AFrom) before = before->Next;
    before->Next = group;
    if (parent && parent->FirstChild == AFrom) parent->FirstChild = group;

    group->FirstChild = AFrom;
    int width = 0;
    for (THeadTreeNode* node = AFrom;; node = node->Next) {
        node->Parent = group;
        node->Height -= AHeight;
        // Lines count between the children but not after the last: widths 50 and 60 with lines of
        // 1 give 51 + 61 - 1 = 111.
        width += node->Width + group->LineWidth;
        if (node == ATo) break;
    }
    // Closes the ring of the moved nodes. Until here ATo still pointed at the group, which is why
    // the loop above stops at ATo.
    ATo->Next = AFrom;
    if (group->LineWidth > 0) width -= group->LineWidth;
    group->Width = width;
}

void THeadTreeNode::DoForAllNode(const THeadTreeProc& proc)
{
    THeadTreeNode* first = FirstChild;
    if (!first) return;
    THeadTreeNode* node = first;
    do {
        // A parent is visited before its children, and this node itself is not visited. The ring
        // is read on after the call, so proc must not delete the node it gets.
        proc(node);
        node->DoForAllNode(proc);
        node = node->Next;
    } while (node != first);
}

void THeadTreeNode::CreateFieldTree(TCustomDBGridEh* AGrid)
{
    FreeAllChild();
    TDBGridColumnsEh* columns = AGrid->Columns();
    const bool colLines = AGrid->Options().Contains(dgColLines);
    const int rowHeight = AGrid->RowHeights(0);
    std::vector<THeadTreeNode*>& leaves = AGrid->leaves_;
    leaves.assign(static_cast<size_t>(columns->Count()), nullptr);
    for (int n = 0; n < columns->Count(); ++n) {
        TZevColumn* column = columns->Items(n);
        // With column lines a hidden column gets -1, which cancels the line width Union adds for
        // it, so it takes no room in its group.
        const int width = column->Visible() ? column->Width() : (colLines ? -1 : 0);
        THeadTreeNode* leaf = AddChild(this, column->Title()->Caption(), rowHeight, width);
        leaf->Column = column;
        leaf->SortIndent = column->Title()->SortMarker() != smNoneEh ? kSortIndent : 0;
        leaf->LineWidth = colLines ? 1 : 0;
        // Hidden columns get a leaf too, so the index in leaves is the data column's index.
        leaves[static_cast<size_t>(n)] = leaf;
    }
    const int last = columns->Count() - 1;
    // Each pass makes one group and then starts again from the first column, because the shortened
    // texts may hold further parts. "Total|Q1|Jan" and "Total|Q1|Feb" first become "Q1|Jan" and
    // "Q1|Feb" under "Total", then "Jan" and "Feb" under "Q1".
    for (bool grouped = true; grouped;) {
        grouped = false;
        for (int n = 0; n <= last && !grouped; ++n) {
            THeadTreeNode* leaf = leaves[static_cast<size_t>(n)];
            const int p = WordStartIndex(2, leaf->Text, kCaptionSeparator);
            if (p == 0) continue;
            const QString word = NthWord(1, leaf->Text, kCaptionSeparator);
            int j = n;
            while (j != last && NthWord(1, leaves[static_cast<size_t>(j + 1)]->Text, kCaptionSeparator) == word) {
                // p counts from 1, so p - 1 characters take away the first part and its separator:
                // 6 for "Total|Q1", where p is 7.
                leaves[static_cast<size_t>(j)]->Text.remove(0, p - 1);
                ++j;
            }
            leaves[static_cast<size_t>(j)]->Text.remove(0, p - 1);
            Union(leaf, leaves[static_cast<size_t>(j)], word, kGroupHeight);
            grouped = true;
        }
    }
}

// ---- the grid ------------------------------------------------------------------------------------

int TCustomDBGridEh::SetChildTreeHeight(THeadTreeNode* ANode)
{
    THeadTreeNode* first = ANode ? ANode->FirstChild : nullptr;
    if (!first) return 0;
    TCanvas* canvas = Canvas();
    int H = 0;
    THeadTreeNode* node = first;
    do {
        // The recursion comes before the font is set, since it leaves its own fonts on the canvas.
        // It also stores the height of the levels below in node->Height, which the second loop
        // needs.
        const int below = node->FirstChild ? SetChildTreeHeight(node) : 0;
        // Only the first child sets the font; the others are measured in whatever the canvas
        // holds then.
        if (node == first) canvas->Font()->Assign(node->FirstChild || !node->Column ? *titleFont_ : *node->Column->Title()->Font());
        int textHeight = 0;
        // A column without width adds no text height and no margin, so a hidden title cannot make
        // the row taller.
        if (node->Width > 0) {
            TRect box(0, 0, std::max(1, node->Width - 4 - node->SortIndent), 0);
            // An empty title is measured as a space and so keeps the height of one line.
            const QString text = node->Text.isEmpty() ? QStringLiteral(" ") : node->Text;
            win::DrawText(canvas, text, -1, &box, win::DT_CALCRECT | win::DT_WORDBREAK | win::DT_NOPREFIX);
            textHeight = box.Bottom - box.Top;
        }
        H = std::max(H, textHeight > 0 ? below + textHeight + vTitleMargin_ : below);
        node = node->Next;
    } while (node != first);
    node = first;
    do {
        // Leaves fill the whole height and a group keeps what its children leave. With 20 below, a
        // text of 16 and a margin of 4, H is 40: the group's band gets 20 and a plain leaf beside
        // it 40.
        node->Height = node->FirstChild ? H - node->Height : H;
        node = node->Next;
    } while (node != first);
    ANode->Height = H;
    return H;
}

void TCustomDBGridEh::ClearPainted(THeadTreeNode* node) { node->Drawn = false; }

void TCustomDBGridEh::applyMultiTitleHeight(TCanvas& canvas)
{
    if (!options_.Contains(dgTitles) || !useMultiTitle_) {
        headTree_->FreeAllChild();
        // leaves_ holds bare pointers into the tree, so it has to be emptied along with it.
        leaves_.clear();
        return;
    }
    canvas.Font()->Assign(*titleFont_);
    headTree_->CreateFieldTree(this);
    int height = SetChildTreeHeight(headTree_.get());
    if (moneyFlag_) height += currencyStyle_->CHNHeight();
    // Corrects the row only, after the nodes have their heights: a measured 40 gives a row of 39
    // with dghFixed3D and 37 without.
    height -= optionsEh_.Contains(dghFixed3D) ? 1 : 3;
    SetRowHeights(0, height);
}

void TCustomDBGridEh::SetUseMultiTitle(bool value)
{
    useMultiTitle_ = value;
    LayoutChanged();
}

void TCustomDBGridEh::SetVTitleMargin(int value)
{
    vTitleMargin_ = value;
    LayoutChanged();
}

}  // namespace controls
