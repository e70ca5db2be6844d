// The level-code tree view: building the tree from the level codes, label edits, inserts,
// deletes, dragging with renumbering, and the check pictures.
#include <algorithm>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "controls/ZevDBCtrls.h"

namespace controls {

using namespace vcl;

namespace {

// The 62 symbols of a segment character, in order.
constexpr std::string_view kSymbols = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// Leaves the dataset's edit or insert state after a failed write.
void cancelEditing(TDataSet* ds)
{
    if (ds->State() == dsEdit || ds->State() == dsInsert) ds->Cancel();
}

}  // namespace

std::string AddLCode(const std::string& segment)
{
    if (segment.size() != 2) return "01";
    const size_t first = kSymbols.find(segment[0]);
    const size_t second = kSymbols.find(segment[1]);
    if (first == std::string_view::npos || second == std::string_view::npos) return "01";
    if (second + 1 < kSymbols.size()) return std::string{segment[0], kSymbols[second + 1]};
    if (first + 1 < kSymbols.size()) return std::string{kSymbols[first + 1], kSymbols[0]};
    return {};
}

TZevDBLCodeTreeView::TZevDBLCodeTreeView(TComponent* owner)
    : TCustomTreeView(owner), dataLink_(std::make_unique<TFieldDataLink>()), imageLink_(std::make_unique<TChangeLink>())
{
    dataLink_->Control = this;
    dataLink_->OnActiveChange = [this](TFieldDataLink*) { activeChanged(); };
}

TZevDBLCodeTreeView::~TZevDBLCodeTreeView()
{
    dataLink_->OnActiveChange = {};
    if (checkImages_) checkImages_->UnRegisterChanges(imageLink_.get());
}

// ---------------------------------------------------------------------------------------------
// Properties

void TZevDBLCodeTreeView::SetDataSource(TDataSource* value)
{
    dataLink_->SetDataSource(value);
    if (value) value->FreeNotification(this);
}

void TZevDBLCodeTreeView::SetDataField(const std::string& value)
{
    if (displayField_ == dataField_) displayField_ = value;
    dataField_ = value;
}

void TZevDBLCodeTreeView::SetKeyField(const std::string& value) { keyField_ = value; }
void TZevDBLCodeTreeView::SetLCodeField(const std::string& value) { lCodeField_ = value; }
void TZevDBLCodeTreeView::SetCheckField(const std::string& value) { checkField_ = value; }
void TZevDBLCodeTreeView::SetDisplayField(const std::string& value) { displayField_ = value; }

void TZevDBLCodeTreeView::SetShowCheck(bool value)
{
    showCheck_ = value;
    SetImages(value ? checkImages_ : nullptr);
    if (dataLink_->DataSet()) RefreshTree();
}

void TZevDBLCodeTreeView::SetCheckImages(TCustomImageList* value)
{
    if (checkImages_) checkImages_->UnRegisterChanges(imageLink_.get());
    checkImages_ = value;
    if (value) {
        value->RegisterChanges(imageLink_.get());
        value->FreeNotification(this);
    }
    SetImages(showCheck_ ? value : nullptr);
}

void TZevDBLCodeTreeView::Notification(TComponent* component, TOperation operation)
{
    TCustomTreeView::Notification(component, operation);
    if (operation != TOperation::opRemove) return;
    if (dataLink_ && component == dataLink_->DataSource()) SetDataSource(nullptr);
    if (component == checkImages_) {
        checkImages_ = nullptr;
        SetImages(nullptr);
    }
}

TDataSet* TZevDBLCodeTreeView::dataSet() const { return dataLink_->DataSet(); }

bool TZevDBLCodeTreeView::fieldsSet() const
{
    return !dataField_.empty() && !displayField_.empty() && !keyField_.empty() && !lCodeField_.empty();
}

TField* TZevDBLCodeTreeView::checkFieldOf(TDataSet* ds) const
{
    // A check field the dataset lacks counts as none.
    return checkField_.empty() ? nullptr : ds->FindField(checkField_);
}

QString TZevDBLCodeTreeView::recordText(TDataSet* ds) const
{
    QString text;
    DisplayFieldString(displayField_, std::string(), Variant::Null(), text, ds);
    return text;
}

int TZevDBLCodeTreeView::NodeKey(const TTreeNode* node) { return static_cast<int>(reinterpret_cast<intptr_t>(node->Data)); }

int TZevDBLCodeTreeView::indexOfKey(int key) const
{
    auto it = std::find(keyList_.begin(), keyList_.end(), key);
    return it == keyList_.end() ? -1 : static_cast<int>(it - keyList_.begin());
}

void TZevDBLCodeTreeView::activeChanged()
{
    if (!linkDetached_ && fieldsSet()) RefreshTree();
}

// ---------------------------------------------------------------------------------------------
// Building

void TZevDBLCodeTreeView::ClearTree()
{
    Items()->Clear();
    keyList_.clear();
    parentList_.clear();
    lCodeList_.clear();
    textList_.clear();
    hiddenLCodes_.clear();
    inserting_ = false;
}

void TZevDBLCodeTreeView::RefreshTree()
{
    // A rebuild keeps what the user sees: the expanded nodes and the selected one, by key.
    std::unordered_set<int> expanded;
    for (TTreeNode* n = Items()->GetFirstNode(); n; n = n->GetNext())
        if (n->Expanded() && n->Data) expanded.insert(NodeKey(n));
    const int selectedKey = Selected() && Selected()->Data ? NodeKey(Selected()) : 0;
    ClearTree();
    TDataSet* ds = dataSet();
    if (!ds || !ds->Active() || !fieldsSet()) return;
    struct Restore {
        TZevDBLCodeTreeView* tree;
        const std::unordered_set<int>& expanded;
        int selectedKey;
        ~Restore()
        {
            for (TTreeNode* n = tree->Items()->GetFirstNode(); n; n = n->GetNext()) {
                if (expanded.count(NodeKey(n))) n->Expand(false);
                if (selectedKey && NodeKey(n) == selectedKey) {
                    n->MakeVisible();
                    tree->SetSelected(n);
                }
            }
        }
    } restore{this, expanded, selectedKey};
    ds->DisableControls();
    Items()->BeginUpdate();
    struct Done {
        TDataSet* ds;
        TTreeNodes* items;
        ~Done()
        {
            items->EndUpdate();
            ds->EnableControls();
        }
    } done{ds, Items()};
    TField* keyField = ds->FieldByName(keyField_);
    TField* codeField = ds->FieldByName(lCodeField_);
    TField* check = checkFieldOf(ds);
    std::vector<TTreeNode*> nodes;
    for (ds->First(); !ds->Eof(); ds->Next()) {
        const std::string code = codeField->AsString();
        const int checkValue = check ? check->AsInteger() : 0;
        if (check && !showCheck_ && checkValue != 0) {
            hiddenLCodes_.push_back(code);
            continue;
        }
        const int key = keyField->AsInteger();
        const QString text = recordText(ds);
        // The parent: the nearest earlier shown record with a shorter code.
        int parent = static_cast<int>(lCodeList_.size()) - 1;
        while (parent >= 0 && lCodeList_[static_cast<size_t>(parent)].size() >= code.size()) --parent;
        keyList_.push_back(key);
        parentList_.push_back(parent >= 0 ? keyList_[static_cast<size_t>(parent)] : -1);
        lCodeList_.push_back(code);
        textList_.push_back(text);
        void* data = reinterpret_cast<void*>(static_cast<intptr_t>(key));
        TTreeNode* node = parent >= 0 ? Items()->AddChildObject(nodes[static_cast<size_t>(parent)], text, data)
                                      : Items()->AddObject(nullptr, text, data);
        if (check) {
            node->SetImageIndex(checkValue);
            node->SetSelectedIndex(checkValue);
        }
        nodes.push_back(node);
    }
}

bool TZevDBLCodeTreeView::afterPost(const TAfterPostEvent& event, bool reopen)
{
    bool canGoOn = true;
    linkDetached_ = true;
    struct Attach {
        bool& detached;
        ~Attach() { detached = false; }
    } attach{linkDetached_};
    if (event) event(this, canGoOn);
    if (reopen) {
        TDataSet* ds = dataSet();
        ds->Close();
        ds->Open();
    }
    return canGoOn;
}

bool TZevDBLCodeTreeView::writeRecord(const std::function<void(TDataSet*)>& write)
{
    TDataSet* ds = dataSet();
    try {
        write(ds);
    } catch (...) {
        cancelEditing(ds);
        RefreshTree();
        return false;
    }
    return true;
}

std::string TZevDBLCodeTreeView::nextFreeSegment(const std::string& parentCode, std::string segment,
                                                 const std::vector<std::string>& reserved) const
{
    while (!segment.empty() && std::find(reserved.begin(), reserved.end(), parentCode + segment) != reserved.end())
        segment = AddLCode(segment);
    if (segment.empty()) throw Exception(std::string(SSetupErrorPrefix) + Name() + SLevelCodesUsedUp);
    return segment;
}

// ---------------------------------------------------------------------------------------------
// Inserting, renaming, deleting

TTreeNode* TZevDBLCodeTreeView::InsertNode(bool atRoot, const QString& text)
{
    TDataSet* ds = dataSet();
    if (!ds || !ds->Active()) return nullptr;
    TTreeNode* parent = atRoot ? nullptr : Selected();
    insertParentIndex_ = parent ? parent->AbsoluteIndex() : -1;
    TTreeNode* node = parent ? Items()->AddChild(parent, text) : Items()->Add(nullptr, text);
    node->MakeVisible();
    SetSelected(node);
    inserting_ = true;
    if (!node->EditText()) {
        inserting_ = false;
        node->Delete();
        return nullptr;
    }
    return node;
}

void TZevDBLCodeTreeView::Edit(TTreeNode* node, QString text)
{
    TCustomTreeView::Edit(node, text);
    if (inserting_) {
        inserting_ = false;
        finishInsert(node, node->Text());
    } else {
        rename(node, node->Text());
    }
}

void TZevDBLCodeTreeView::EditCancelled(TTreeNode* node)
{
    TCustomTreeView::EditCancelled(node);
    // A new node whose label was abandoned gets no record.
    if (!inserting_) return;
    inserting_ = false;
    node->Delete();
}

void TZevDBLCodeTreeView::Change(TTreeNode* node)
{
    TCustomTreeView::Change(node);
    oldText_ = node ? node->Text() : QString();
}

void TZevDBLCodeTreeView::finishInsert(TTreeNode* node, const QString& text)
{
    if (text.isEmpty()) {
        node->Delete();
        return;
    }
    const std::string parentCode = insertParentIndex_ < 0 ? std::string() : lCodeList_[static_cast<size_t>(insertParentIndex_)];
    // The last direct child of the parent gives the segment before the new one.
    std::string lastChild;
    for (size_t i = static_cast<size_t>(insertParentIndex_ + 1); i < lCodeList_.size() && lCodeList_[i].size() > parentCode.size(); ++i)
        if (lCodeList_[i].size() == parentCode.size() + 2) lastChild = lCodeList_[i];
    std::string segment = lastChild.empty() ? std::string("01") : AddLCode(lastChild.substr(lastChild.size() - 2));
    try {
        if (segment.empty()) throw Exception(std::string(SSetupErrorPrefix) + Name() + SLevelCodesUsedUp);
        segment = nextFreeSegment(parentCode, segment, hiddenLCodes_);
    } catch (...) {
        node->Delete();
        throw;
    }
    const std::string code = parentCode + segment;
    int newKey = 0;
    if (OnAssignNewKey) OnAssignNewKey(this, newKey);
    if (newKey == 0) {
        node->Delete();
        throw Exception(std::string(SSetupErrorPrefix) + Name() + SNewKeyNotAssigned);
    }
    const bool written = writeRecord([&](TDataSet* ds) {
        ds->Insert();
        ds->FieldByName(keyField_)->SetAsInteger(newKey);
        ds->FieldByName(dataField_)->SetAsString(text.toStdString());
        ds->FieldByName(lCodeField_)->SetAsString(code);
        node->SetText(recordText(ds));
        ds->Post();
    });
    if (!written) return;
    const QString nodeText = node->Text();
    if (!afterPost(OnAfterInsertPost, true)) {
        RefreshTree();
        return;
    }
    const size_t at = static_cast<size_t>(node->AbsoluteIndex());
    const int parentKey = insertParentIndex_ < 0 ? -1 : keyList_[static_cast<size_t>(insertParentIndex_)];
    keyList_.insert(keyList_.begin() + static_cast<ptrdiff_t>(at), newKey);
    parentList_.insert(parentList_.begin() + static_cast<ptrdiff_t>(at), parentKey);
    lCodeList_.insert(lCodeList_.begin() + static_cast<ptrdiff_t>(at), code);
    textList_.insert(textList_.begin() + static_cast<ptrdiff_t>(at), nodeText);
    node->Data = reinterpret_cast<void*>(static_cast<intptr_t>(newKey));
}

void TZevDBLCodeTreeView::rename(TTreeNode* node, const QString& text)
{
    TDataSet* ds = dataSet();
    if (text == oldText_ || !ds || !ds->Active()) return;
    if (!ds->Locate(keyField_, Variant(NodeKey(node)), loCaseInsensitive) || !dataLink_->Edit()) {
        RefreshTree();
        return;
    }
    const bool written = writeRecord([&](TDataSet* ds) {
        ds->FieldByName(dataField_)->SetAsString(text.toStdString());
        node->SetText(recordText(ds));
        ds->Post();
    });
    if (!written) return;
    oldText_ = node->Text();
    const int index = node->AbsoluteIndex();
    if (index >= 0 && index < static_cast<int>(textList_.size())) textList_[static_cast<size_t>(index)] = oldText_;
    afterPost(OnAfterEditPost, false);
}

void TZevDBLCodeTreeView::DeleteNode()
{
    TDataSet* ds = dataSet();
    TTreeNode* node = Selected();
    if (!ds || !ds->Active() || !node) return;
    if (node->HasChildren()) {
        if (OnDeleteNodeHasChildren) OnDeleteNodeHasChildren(this);
        return;
    }
    if (!node->Data || !ds->Locate(keyField_, Variant(NodeKey(node)), loCaseInsensitive)) {
        RefreshTree();
        return;
    }
    if (!writeRecord([](TDataSet* ds) { ds->Delete(); })) return;
    if (!afterPost(OnAfterDelete, false)) {
        RefreshTree();
        return;
    }
    const size_t at = static_cast<size_t>(node->AbsoluteIndex());
    if (at < keyList_.size()) {
        keyList_.erase(keyList_.begin() + static_cast<ptrdiff_t>(at));
        parentList_.erase(parentList_.begin() + static_cast<ptrdiff_t>(at));
        lCodeList_.erase(lCodeList_.begin() + static_cast<ptrdiff_t>(at));
        textList_.erase(textList_.begin() + static_cast<ptrdiff_t>(at));
    }
    node->Delete();
}

// ---------------------------------------------------------------------------------------------
// Dragging

void TZevDBLCodeTreeView::MouseDown(TMouseButton button, TShiftState shift, int x, int y)
{
    TCustomTreeView::MouseDown(button, shift, x, y);
    dragNode_ = Selected();
    const THitTests hit = GetHitTestInfoAt(x, y);
    iconClick_ = hit.Contains(htOnIcon);
    itemClick_ = hit.Contains(htOnItem);
}

void TZevDBLCodeTreeView::MouseMove(TShiftState shift, int x, int y)
{
    TCustomTreeView::MouseMove(shift, x, y);
    iconClick_ = false;
    if (itemClick_) {
        itemClick_ = false;
        BeginDrag(true);
    }
}

void TZevDBLCodeTreeView::DblClick()
{
    TCustomTreeView::DblClick();
    cancelDrag_ = true;
}

void TZevDBLCodeTreeView::DragOver(TObject* source, int x, int y, TDragState state, bool& accept)
{
    TCustomTreeView::DragOver(source, x, y, state, accept);
    if (source != this || ReadOnly()) return;
    if (cancelDrag_) {
        cancelDrag_ = false;
        accept = false;
        EndDrag(false);
        return;
    }
    dropNode_ = GetNodeAt(x, y);
    // A checked node may not go under an unchecked one.
    accept = !(dropNode_ && dragNode_ && dragNode_->SelectedIndex() == 0 && dropNode_->ImageIndex() != 0);
}

void TZevDBLCodeTreeView::DragDrop(TObject* source, int x, int y)
{
    TCustomTreeView::DragDrop(source, x, y);
    if (source != this) return;
    TTreeNode* node = Selected();
    TTreeNode* target = GetNodeAt(x, y);
    if (!node || target == node) return;
    if (target == node->Parent()) return;  // also a root dropped on the root level
    for (TTreeNode* p = target; p; p = p->Parent())
        if (p == node) return;
    dragPost(node, target);
}

void TZevDBLCodeTreeView::moveNode(TTreeNode* node, TTreeNode* target)
{
    if (target) node->MoveTo(target, naAddChild);
    else node->MoveTo(nullptr, naAdd);
}

void TZevDBLCodeTreeView::dragPost(TTreeNode* moved, TTreeNode* target)
{
    TDataSet* ds = dataSet();
    if (!ds || !ds->Active()) return;
    // The codes before the move, and for each hidden record the shown record it lies under
    // (the longest shown code before it): it moves with that one.
    std::unordered_map<int, std::string> oldCodes;
    std::unordered_map<std::string, int> keyOfCode;
    for (size_t i = 0; i < keyList_.size(); ++i) {
        oldCodes[keyList_[i]] = lCodeList_[i];
        keyOfCode[lCodeList_[i]] = keyList_[i];
    }
    std::vector<std::string> hiddenNew(hiddenLCodes_.size());
    std::vector<bool> hiddenPlaced(hiddenLCodes_.size(), false);
    std::unordered_map<int, std::vector<size_t>> hiddenUnder;
    for (size_t h = 0; h < hiddenLCodes_.size(); ++h) {
        const std::string& code = hiddenLCodes_[h];
        bool owned = false;
        for (int len = static_cast<int>(code.size()) - 2; len >= 2 && !owned; len -= 2) {
            auto it = keyOfCode.find(code.substr(0, static_cast<size_t>(len)));
            if (it == keyOfCode.end()) continue;
            hiddenUnder[it->second].push_back(h);
            owned = true;
        }
        if (!owned) {
            hiddenNew[h] = code;
            hiddenPlaced[h] = true;
        }
    }
    moveNode(moved, target);

    // The new order and the new codes, past the codes that hidden records keep.
    std::vector<int> keys, parents;
    std::vector<QString> texts;
    for (TTreeNode* n = Items()->GetFirstNode(); n; n = n->GetNext()) {
        keys.push_back(NodeKey(n));
        parents.push_back(n->Parent() ? NodeKey(n->Parent()) : -1);
        texts.push_back(n->Text());
    }
    std::unordered_map<int, std::string> newCodes;
    std::vector<std::string> reserved;
    auto reservedNow = [&] {
        reserved.clear();
        for (size_t h = 0; h < hiddenNew.size(); ++h)
            if (hiddenPlaced[h]) reserved.push_back(hiddenNew[h]);
    };
    std::function<void(TTreeNode*, const std::string&)> renumber = [&](TTreeNode* first, const std::string& parentCode) {
        std::string segment;
        for (TTreeNode* n = first; n; n = n->getNextSibling()) {
            reservedNow();
            if (segment.empty()) {
                segment = nextFreeSegment(parentCode, "01", reserved);
            } else {
                const std::string next = AddLCode(segment);
                if (next.empty()) throw Exception(std::string(SSetupErrorPrefix) + Name() + SLevelCodesUsedUp);
                segment = nextFreeSegment(parentCode, next, reserved);
            }
            const int key = NodeKey(n);
            const std::string code = parentCode + segment;
            newCodes[key] = code;
            const std::string& old = oldCodes[key];
            for (size_t h : hiddenUnder[key]) {
                hiddenNew[h] = code + hiddenLCodes_[h].substr(old.size());
                hiddenPlaced[h] = true;
            }
            if (TTreeNode* child = n->getFirstChild()) renumber(child, code);
        }
    };
    try {
        renumber(Items()->GetFirstNode(), std::string());
    } catch (...) {
        RefreshTree();
        throw;
    }

    // The records whose codes change: the hidden ones found by their old codes before any is
    // written.
    struct Change {
        int key;
        std::string oldCode, newCode;
    };
    std::vector<Change> changes;
    ds->DisableControls();
    struct Enable {
        TDataSet* ds;
        ~Enable() { ds->EnableControls(); }
    } enable{ds};
    bool failed = false;
    try {
        for (int key : keys)
            if (newCodes[key] != oldCodes[key]) changes.push_back({key, oldCodes[key], newCodes[key]});
        TField* keyField = ds->FieldByName(keyField_);
        for (size_t h = 0; h < hiddenLCodes_.size(); ++h) {
            if (hiddenNew[h] == hiddenLCodes_[h]) continue;
            if (!ds->Locate(lCodeField_, Variant(hiddenLCodes_[h]), 0)) throw Exception("record not found");
            changes.push_back({keyField->AsInteger(), hiddenLCodes_[h], hiddenNew[h]});
        }
    } catch (...) {
        failed = true;
    }
    // All or nothing: a failing post puts back those written, inside one transaction of the
    // dataset's connection where it has one.
    std::vector<const Change*> written;
    if (!failed) {
        ds->PSStartTransaction();
        try {
            TField* codeField = ds->FieldByName(lCodeField_);
            for (const Change& c : changes) {
                if (!ds->Locate(keyField_, Variant(c.key), 0)) throw Exception("record not found");
                ds->Edit();
                codeField->SetAsString(c.newCode);
                ds->Post();
                written.push_back(&c);
            }
            ds->PSEndTransaction(true);
        } catch (...) {
            failed = true;
            cancelEditing(ds);
            for (auto it = written.rbegin(); it != written.rend(); ++it) {
                try {
                    if (!ds->Locate(keyField_, Variant((*it)->key), 0)) continue;
                    ds->Edit();
                    ds->FieldByName(lCodeField_)->SetAsString((*it)->oldCode);
                    ds->Post();
                } catch (...) {
                    cancelEditing(ds);
                }
            }
            try {
                ds->PSEndTransaction(false);
            } catch (...) {
                // The connection is gone; nothing more to undo here.
            }
        }
    }
    if (failed) {
        RefreshTree();
        return;
    }
    keyList_ = std::move(keys);
    parentList_ = std::move(parents);
    textList_ = std::move(texts);
    lCodeList_.clear();
    for (int key : keyList_) lCodeList_.push_back(newCodes[key]);
    hiddenLCodes_ = std::move(hiddenNew);
    afterPost(OnAfterDragPost, true);
    RefreshTree();
}

// ---------------------------------------------------------------------------------------------
// Checking

bool TZevDBLCodeTreeView::writeCheck(TTreeNode* node, int value)
{
    node->SetImageIndex(value);
    node->SetSelectedIndex(value);
    TDataSet* ds = dataSet();
    TField* check = ds ? checkFieldOf(ds) : nullptr;
    if (!check || !ds->Locate(keyField_, Variant(NodeKey(node)), loCaseInsensitive)) return true;
    return writeRecord([&](TDataSet* ds) {
        ds->Edit();
        check->SetAsInteger(value);
        ds->Post();
    });
}

void TZevDBLCodeTreeView::SetCheck(TTreeNode* node)
{
    for (TTreeNode* n = node; n; n = n->Parent())
        if (!writeCheck(n, 0)) return;
}

void TZevDBLCodeTreeView::SetUnCheck(TTreeNode* node)
{
    // The node, then its subtree down to the leaves; a failed write rebuilds the tree and ends.
    std::vector<TTreeNode*> subtree{node};
    for (size_t i = 0; i < subtree.size(); ++i)
        for (TTreeNode* c = subtree[i]->getFirstChild(); c; c = c->getNextSibling()) subtree.push_back(c);
    for (TTreeNode* n : subtree)
        if (!writeCheck(n, 1)) return;
}

void TZevDBLCodeTreeView::MouseUp(TMouseButton button, TShiftState shift, int x, int y)
{
    TCustomTreeView::MouseUp(button, shift, x, y);
    itemClick_ = false;
    if (!iconClick_) return;
    iconClick_ = false;
    TTreeNode* node = Selected();
    TDataSet* ds = dataSet();
    if (!node || !ds || !ds->Active() || !checkFieldOf(ds)) return;
    if (node->ImageIndex() == 1) SetCheck(node);
    else SetUnCheck(node);
    Repaint();
    bool canGoOn = true;
    if (OnAfterCheckPost) OnAfterCheckPost(this, canGoOn);
}

}  // namespace controls
