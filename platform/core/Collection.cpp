#include <algorithm>

#include "platform/core/Classes.h"

namespace vcl {

namespace {

[[noreturn]] void indexOutOfBounds(int index)
{
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
}

}  // namespace

// ---- TCollectionItem ------------------------------------------------------------------------

TCollectionItem::TCollectionItem(TCollection* collection)
{
    if (collection) collection->insertItem(this);
}

TCollectionItem::~TCollectionItem()
{
    if (collection_) collection_->removeItem(this);
}

void TCollectionItem::BeforeDestruction()
{
    // Leave while the item is whole, so the collection's handlers see all of it.
    if (collection_) collection_->removeItem(this);
}

void TCollectionItem::SetCollection(TCollection* collection)
{
    if (collection == collection_) return;
    if (collection_) collection_->removeItem(this);
    if (collection) collection->insertItem(this);
}

int TCollectionItem::Index() const
{
    if (!collection_) return -1;
    const auto& items = collection_->items_;
    auto it = std::find(items.begin(), items.end(), this);
    return it == items.end() ? -1 : static_cast<int>(it - items.begin());
}

void TCollectionItem::SetIndex(int index)
{
    const int current = Index();
    if (current < 0 || current == index) return;
    auto& items = collection_->items_;
    if (index < 0 || index >= static_cast<int>(items.size())) indexOutOfBounds(index);
    auto from = items.begin() + current;
    auto to = items.begin() + index;
    if (index < current)
        std::rotate(to, from, from + 1);
    else
        std::rotate(from, from + 1, to + 1);
    Changed(true);
}

void TCollectionItem::SetDisplayName(const std::string&) {}

std::string TCollectionItem::GetDisplayName() const { return ClassName(); }

void TCollectionItem::Changed(bool allItems)
{
    if (collection_ && collection_->updateCount_ == 0) collection_->Update(allItems ? nullptr : this);
}

TPersistent* TCollectionItem::GetOwner() const { return collection_; }

// ---- TCollection ----------------------------------------------------------------------------

TCollection::TCollection(TItemClass itemClass, TPersistent* owner) : itemClass_(itemClass), owner_(owner) {}

TCollection::~TCollection()
{
    updateCount_ = 1;
    Clear();
}

void TCollection::checkIndex(int index) const
{
    if (index < 0 || index >= Count()) indexOutOfBounds(index);
}

TCollectionItem* TCollection::Items(int index) const
{
    checkIndex(index);
    return items_[static_cast<size_t>(index)];
}

void TCollection::SetItem(int index, const TCollectionItem& value) { Items(index)->Assign(value); }

void TCollection::insertItem(TCollectionItem* item)
{
    items_.push_back(item);
    item->collection_ = this;
    item->id_ = nextId_++;
    if (!making_) announce(item);
}

void TCollection::announce(TCollectionItem* item)
{
    Notify(item, cnAdded);
    Changed();
}

void TCollection::removeItem(TCollectionItem* item)
{
    // An item whose constructor failed inside Add or Insert was never announced.
    const bool announced = !making_;
    if (announced) Notify(item, cnExtracting);
    // The last item is the usual one to go (Clear frees from the end).
    if (!items_.empty() && items_.back() == item)
        items_.pop_back();
    else
        items_.erase(std::remove(items_.begin(), items_.end(), item), items_.end());
    item->collection_ = nullptr;
    if (announced) Changed();
}

TCollectionItem* TCollection::Add() { return Insert(Count()); }

TCollectionItem* TCollection::Insert(int index)
{
    if (index < 0 || index > Count()) indexOutOfBounds(index);
    TCollectionItem* item = nullptr;
    making_ = true;
    try {
        item = itemClass_(this);
    } catch (...) {
        making_ = false;
        throw;
    }
    making_ = false;
    // A constructor that joined another collection, or none, leaves nothing to place here.
    if (item->collection_ != this) return item;
    if (index < Count() - 1) {
        items_.pop_back();
        items_.insert(items_.begin() + index, item);
    }
    announce(item);
    return item;
}

void TCollection::Delete(int index)
{
    TCollectionItem* item = Items(index);
    Notify(item, cnDeleting);
    Free(item);
}

void TCollection::Clear()
{
    if (items_.empty()) return;
    BeginUpdate();
    try {
        while (!items_.empty()) Free(items_.back());
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

TCollectionItem* TCollection::FindItemID(int id) const
{
    for (TCollectionItem* item : items_)
        if (item->id_ == id) return item;
    return nullptr;
}

void TCollection::BeginUpdate() { ++updateCount_; }

void TCollection::EndUpdate()
{
    if (updateCount_ > 0) --updateCount_;
    Changed();
}

void TCollection::Changed()
{
    if (updateCount_ == 0) Update(nullptr);
}

void TCollection::Update(TCollectionItem*) {}

void TCollection::Notify(TCollectionItem*, TCollectionNotification) {}

void TCollection::Assign(const TPersistent& source)
{
    const auto* other = dynamic_cast<const TCollection*>(&source);
    if (!other) {
        TPersistent::Assign(source);
        return;
    }
    if (other == this) return;
    BeginUpdate();
    try {
        Clear();
        for (const TCollectionItem* item : other->items_) Add()->Assign(*item);
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

}  // namespace vcl
