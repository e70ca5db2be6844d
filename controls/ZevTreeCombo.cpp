// The tree view combos and their popup tree.
#include <QTreeWidget>

#include "controls/ZevDBCtrls.h"

namespace controls {

using namespace vcl;

// ---------------------------------------------------------------------------------------------
// TPopupTreeView

TPopupTreeView::TPopupTreeView(TComponent* owner) : TCustomTreeView(owner)
{
    SetVisible(false);
    SetTabStop(false);
    ControlStyle << csNoDesignVisible;
    ControlStyle << csReplicatable;
    SetReadOnly(true);
    SetHideSelection(false);
    SetBorderStyle(bsNone);
}

void TPopupTreeView::CreateParams(TCreateParams& params)
{
    TCustomTreeView::CreateParams(params);
    PopupWindowParams(this, params);
}

void TPopupTreeView::InitWidget()
{
    TCustomTreeView::InitWidget();
    QTreeWidget* tree = Tree();
    // The thin frame the border style asks for; the edit keeps the focus.
    tree->setFrameStyle(QFrame::Box | QFrame::Plain);
    tree->setLineWidth(1);
    tree->setFocusPolicy(Qt::NoFocus);
    tree->viewport()->setFocusPolicy(Qt::NoFocus);
}

void TPopupTreeView::Dispatch(TMessage& m)
{
    TCustomTreeView::Dispatch(m);
    if (m.Msg == WM_MOUSEMOVE) {
        // The highlight follows the pointer.
        const TPoint p = PointFromLParam(m.LParam);
        SetSelected(GetNodeAt(p.X, p.Y));
    }
}

// ---------------------------------------------------------------------------------------------
// TZevTreeViewCombo

TZevTreeViewCombo::TZevTreeViewCombo(TComponent* owner) : TCustomZevCombo(owner), popupTree_(new TPopupTreeView(this))
{
    popupTree_->SetParent(this);
    popupTree_->OnMouseDown = TMouseEvent(this, &TZevTreeViewCombo::treeViewMouseDown);
    popupTree_->OnClick = TNotifyEvent(this, &TZevTreeViewCombo::treeViewClick);
    popupTree_->OnDeletion = TTVChangedEvent(this, &TZevTreeViewCombo::nodeDeleted);
    SetPopupControl(popupTree_);
}

TZevTreeViewCombo::~TZevTreeViewCombo()
{
    HidePopupForDestroy();
    SetPopupControl(nullptr);
    popupTree_->OnMouseDown = {};
    popupTree_->OnClick = {};
    popupTree_->OnDeletion = {};
    activeNode_ = nullptr;
    Free(popupTree_);
}

void TZevTreeViewCombo::SetActiveNode(TTreeNode* node)
{
    activeNode_ = node;
    if (!node) return;
    popupTree_->SetSelected(node);
    if (TTreeNode* selected = popupTree_->Selected()) SetText(selected->Text());
}

void TZevTreeViewCombo::SetTVWidth(int value)
{
    popupTree_->SetWidth(value);
    followWidth_ = value == 0;
}

void TZevTreeViewCombo::ButtonMouseDown(TObject* sender, TMouseButton button, TShiftState shift, int x, int y)
{
    TCustomZevCombo::ButtonMouseDown(sender, button, shift, x, y);
    if (button != mbLeft) return;
    if (popupTree_->Visible()) HidePopup();
    else ShowPopup(0, 0);
}

void TZevTreeViewCombo::ShowPopup(int gapBelow, int gapAbove)
{
    if (followWidth_) popupTree_->SetWidth(Width());
    if (activeNode_) popupTree_->SetSelected(activeNode_);
    TCustomZevCombo::ShowPopup(gapBelow, gapAbove);
}

void TZevTreeViewCombo::HidePopup()
{
    TCustomZevCombo::HidePopup();
    itemClicked_ = false;
}

bool TZevTreeViewCombo::PopupKeepsPoint(TPoint screenPoint)
{
    return popupTree_->BoundsRect().Contains(screenPoint) || WindowRect().Contains(screenPoint);
}

void TZevTreeViewCombo::treeViewMouseDown(TObject*, TMouseButton, TShiftState, int x, int y)
{
    // A press on a node's expand button or in the indent expands or collapses; it does not
    // choose.
    const THitTests hit = popupTree_->GetHitTestInfoAt(x, y);
    if (hit.Contains(htOnItem) || hit.Contains(htOnRight)) itemClicked_ = true;
}

void TZevTreeViewCombo::treeViewClick(TObject*)
{
    if (!itemClicked_) return;
    TTreeNode* node = popupTree_->Selected();
    SetText(node ? node->Text() : QString());
    activeNode_ = node;
    HidePopup();
}

void TZevTreeViewCombo::nodeDeleted(TObject*, TTreeNode* node)
{
    if (node == activeNode_) activeNode_ = nullptr;
}

// ---------------------------------------------------------------------------------------------
// TZevDBTreeViewCombo

TZevDBTreeViewCombo::TZevDBTreeViewCombo(TComponent* owner)
    : TZevTreeViewCombo(owner), dataLink_(std::make_unique<TFieldDataLink>())
{
    dataLink_->Control = this;
    dataLink_->OnDataChange = [this](TFieldDataLink*) { DataChange(this); };
}

TZevDBTreeViewCombo::~TZevDBTreeViewCombo() { dataLink_->OnDataChange = {}; }

void TZevDBTreeViewCombo::SetDataSource(TDataSource* value)
{
    dataLink_->SetDataSource(value);
    DataChange(this);
}

void TZevDBTreeViewCombo::SetDataField(const std::string& value)
{
    dataLink_->SetFieldName(value);
    DataChange(this);
}

void TZevDBTreeViewCombo::DataChange(TObject*) {}

}  // namespace controls
