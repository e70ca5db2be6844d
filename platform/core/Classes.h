// Components with owners, string lists and streams in the component library's manner.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Object.h"
#include "platform/core/Set.h"
#include "platform/core/SysUtils.h"

namespace vcl {

class TLoadingScope;

enum class TOperation { opInsert, opRemove };

// Horizontal alignment of text, shared by fields and controls.
enum TAlignment { taLeftJustify, taRightJustify, taCenter };

// What a component is going through. This platform has no designer: csDesigning is never
// set, and csLoading and csReading only while a TLoadingScope is open on the component's tree.
// csDestroying is set when the component starts telling others that it goes away.
enum TComponentStateMember {
    csLoading, csReading, csWriting, csDestroying, csDesigning, csAncestor, csUpdating, csFixups,
    csFreeNotification, csInline, csDesignInstance
};
using TComponentState = TSet<TComponentStateMember>;

// A component belongs to its owner and is destroyed with it (owned components are destroyed
// last-created first). Components that asked for FreeNotification of another, and the owner
// with all its components, hear Notification(opRemove) before a component goes away.
// Components are not copyable; they are used from the thread that owns them unless a class
// says otherwise.
class TComponent : public TPersistent {
public:
    explicit TComponent(TComponent* owner = nullptr);
    ~TComponent() override;
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    TComponent* Owner() const { return owner_; }
    int ComponentCount() const { return static_cast<int>(components_.size()); }
    // Raises EListError for an index out of range.
    TComponent* Components(int index) const;
    // Case-insensitive search among the owned components; null when none has the name.
    TComponent* FindComponent(std::string_view name) const;

    const std::string& Name() const { return name_; }
    // Renaming; a component whose look shows its name overrides it and calls the base first.
    virtual void SetName(std::string name) { name_ = std::move(name); }

    intptr_t Tag = 0;

    void InsertComponent(TComponent* component);
    void RemoveComponent(TComponent* component);
    // Destroys every owned component, last first.
    void DestroyComponents();

    // Asks to hear Notification(component, opRemove) when component is destroyed.
    void FreeNotification(TComponent* component);
    void RemoveFreeNotification(TComponent* component);

    TComponentState ComponentState;

protected:
    // Called on the owner and each of its components when one is inserted or removed, and on
    // every component that asked for FreeNotification of one that is being destroyed.
    virtual void Notification(TComponent* component, TOperation operation);
    // Tells those who asked for FreeNotification that this component goes away. The base
    // destructor does it; a derived destructor calls it first when others must let go before
    // the derived part is torn down. Only the first call notifies.
    void SendFreeNotifications();
    // Called by TLoadingScope when the construction that loaded the component has set all
    // its properties and those of its siblings; the base clears csLoading. An override calls
    // the base first, then finishes what depended on the other components' settings.
    virtual void Loaded();
    TPersistent* GetOwner() const override { return owner_; }

private:
    friend class TLoadingScope;
    void notifyAll(TComponent* component, TOperation operation);

    TLoadingScope* loading_ = nullptr;  // the open scope this component is loading in
    TComponent* owner_ = nullptr;
    std::string name_;
    std::vector<TComponent*> components_;
    std::vector<TComponent*> freeNotifies_;
    bool destroying_ = false;
};

// The form reader's loading, for components built by code: while a scope is open on a root
// component (a form in its constructor), the root, the components it owns directly or
// through owned components, and every component that joins that tree carry csLoading and
// csReading, so that setters can put off work that depends on other settings. When the
// scope ends, csReading is cleared from all of them and then Loaded is called on each in
// the order they joined: the root first, then its components in the order they were
// created, as the library's form reader calls it. csLoading is gone from all of them when
// End returns, whatever their Loaded overrides do.
//
//     TOrderForm::TOrderForm(TComponent* owner) : TForm(owner)
//     {
//         TLoadingScope loading(this);
//         Grid1 = new TZevDBGrid(this);
//         Grid1->SetOptions(...);
//     }   // Loaded runs here on the form, then Grid1
//
// A scope opened on a component that is loading already does nothing: the outer scope
// governs. When the scope is left by an exception, nothing is called Loaded and the flags
// are cleared. An exception raised by a Loaded leaves End (and so the scope's destructor,
// which is why that destructor may raise): the components after it are not called. A
// component destroyed while its scope is open leaves the scope. The thread that owns the
// components only.
class TLoadingScope {
public:
    explicit TLoadingScope(TComponent* root);
    ~TLoadingScope() noexcept(false);
    TLoadingScope(const TLoadingScope&) = delete;
    TLoadingScope& operator=(const TLoadingScope&) = delete;

    // Ends the scope now (the destructor then has nothing left to do).
    void End();

private:
    friend class TComponent;
    // Marks component and what it owns as loading in this scope.
    void join(TComponent* component);
    // A member going away before its Loaded.
    void leave(TComponent* component);

    std::vector<TComponent*> members_;  // in joining order
    size_t next_ = 0;                   // while ending: the next member to call
    int uncaught_ = 0;
    bool active_ = false;               // open and taking new members
};

enum TCollectionNotification { cnAdded, cnExtracting, cnDeleting };

class TCollection;

// An item of a TCollection: a persistent object that its collection owns. The item joins
// its collection in its constructor (at the end of the list, with the collection's next ID)
// and leaves it when it is freed or moved. Items are used on their collection's thread.
class TCollectionItem : public TPersistent {
public:
    // Joins collection when it is not null. Items made by TCollection::Add or Insert are
    // announced (Notify cnAdded, Update) once their constructors have all run; an item
    // constructed directly with a collection is announced from this constructor, before its
    // derived part exists, so collections whose handlers read their items make them with
    // Add or Insert.
    explicit TCollectionItem(TCollection* collection);
    // Leaves the collection (Notify cnExtracting, Update) when still in one. Freed with
    // vcl::Free or by the collection, the item is still whole while the collection hears of
    // it; deleted otherwise, the collection is told while the item is being torn down and
    // may only let go of the pointer.
    ~TCollectionItem() override;
    void BeforeDestruction() override;

    TCollection* Collection() const { return collection_; }
    // Moves the item to another collection (at its end) or out of any (null: the caller owns
    // it then).
    virtual void SetCollection(TCollection* collection);
    // Unique within the collection that gave it (0, 1, 2... in joining order); -1 when the
    // item never joined one.
    int ID() const { return id_; }
    // The position in the collection; -1 when in none.
    int Index() const;
    // Moves the item to that position (the others shift) and tells the collection that all
    // items changed. Raises EListError "List index out of bounds (<i>)" for a position
    // outside the collection; nothing happens outside a collection or at the same position.
    virtual void SetIndex(int index);
    std::string DisplayName() const { return GetDisplayName(); }
    // The base keeps no name: DisplayName stays the class name.
    virtual void SetDisplayName(const std::string& value);

protected:
    // The base answers the class name ("TZevColumn").
    virtual std::string GetDisplayName() const;
    // Tells the collection that this item changed (Update(this)), or with allItems that all
    // did (Update(nullptr)); nothing while the collection's updates are held.
    void Changed(bool allItems);
    TPersistent* GetOwner() const override;

private:
    friend class TCollection;
    TCollection* collection_ = nullptr;
    int id_ = -1;
};

// An owned, ordered list of items of one class, made by the collection from its item
// factory. Changes are announced through two virtuals that derived collections override:
// Notify(item, action) for each item that joins (cnAdded), is about to be deleted by Delete
// (cnDeleting) or leaves (cnExtracting), and Update(item) after a change: Update(item) when
// one item's settings changed, Update(nullptr) when items joined, left or moved or when
// anything may have changed. BeginUpdate/EndUpdate hold the Update calls: they nest, and
// the outermost EndUpdate makes exactly one Update(nullptr). The collection's thread only.
class TCollection : public TPersistent {
public:
    // Makes a new item of the collection's class in the collection.
    using TItemClass = TCollectionItem* (*)(TCollection* collection);
    template <class T>
    static TCollectionItem* ItemClassOf(TCollection* collection)
    {
        return new T(collection);
    }

    // owner, when given, is what GetOwner answers.
    explicit TCollection(TItemClass itemClass, TPersistent* owner = nullptr);
    // Frees the items without Update or Notify reaching a derived collection (its part is
    // gone by then); a derived collection that must hear of them calls Clear in its own
    // destructor.
    ~TCollection() override;
    TCollection(const TCollection&) = delete;
    TCollection& operator=(const TCollection&) = delete;

    TItemClass ItemClass() const { return itemClass_; }
    TPersistent* Owner() const { return GetOwner(); }
    int Count() const { return static_cast<int>(items_.size()); }
    // Raise EListError "List index out of bounds (<i>)" for an index outside the collection.
    TCollectionItem* Items(int index) const;
    // Copies value's settings into the item at index (its Assign).
    void SetItem(int index, const TCollectionItem& value);

    // A new item at the end / at index (0..Count; EListError otherwise), announced when whole.
    TCollectionItem* Add();
    TCollectionItem* Insert(int index);
    // Notify(cnDeleting) while the item is whole, then frees it (it leaves with cnExtracting).
    void Delete(int index);
    // Frees every item, last first, inside one BeginUpdate/EndUpdate; nothing on an empty
    // collection.
    void Clear();
    // The item that got that ID, or null.
    TCollectionItem* FindItemID(int id) const;

    virtual void BeginUpdate();
    virtual void EndUpdate();
    int UpdateCount() const { return updateCount_; }

    // From another collection: Clear, then one new item per source item, each assigned from
    // it, inside one BeginUpdate/EndUpdate. Other sources raise as TPersistent::Assign does.
    void Assign(const TPersistent& source) override;

protected:
    virtual void Update(TCollectionItem* item);
    virtual void Notify(TCollectionItem* item, TCollectionNotification action);
    // Update(nullptr) unless updates are held.
    void Changed();
    TPersistent* GetOwner() const override { return owner_; }

private:
    friend class TCollectionItem;
    // The item takes its place at the end of the list; announced unless Add or Insert is
    // making it.
    void insertItem(TCollectionItem* item);
    void announce(TCollectionItem* item);
    // The item leaves the list (Notify cnExtracting, then Update).
    void removeItem(TCollectionItem* item);
    void checkIndex(int index) const;

    TItemClass itemClass_;
    TPersistent* owner_;
    std::vector<TCollectionItem*> items_;
    int nextId_ = 0;
    int updateCount_ = 0;
    bool making_ = false;  // Add or Insert is running the item's constructor
};

// A list of texts, optionally with a pointer each, in the component library's manner. Texts
// are compared without regard to ASCII case unless CaseSensitive is set.
class TStringList {
public:
    TStringList() = default;

    int Count() const { return static_cast<int>(items_.size()); }
    // Index checks raise EListError "List index out of bounds (<i>)".
    const std::string& Strings(int index) const;
    void SetString(int index, std::string text);
    const std::string& operator[](int index) const { return Strings(index); }
    void* Objects(int index) const;
    void SetObject(int index, void* object);

    int Add(std::string text, void* object = nullptr);
    void Insert(int index, std::string text, void* object = nullptr);
    void Delete(int index);
    void Clear() { items_.clear(); }
    void Assign(const TStringList& other) { items_ = other.items_; }
    void AddStrings(const TStringList& other);

    int IndexOf(std::string_view text) const;
    int IndexOfName(std::string_view name) const;

    // Lines joined with CR LF after each line; setting splits on CR LF, LF or CR.
    std::string Text() const;
    void SetText(std::string_view text);
    // Items joined with commas, quoted with '"' where they hold blanks, commas or quotes.
    std::string CommaText() const;
    void SetCommaText(std::string_view text);

    // name=value lines.
    std::string Names(int index) const;
    std::string ValueFromIndex(int index) const;
    std::string Values(std::string_view name) const;
    void SetValue(std::string_view name, std::string_view value);

    bool CaseSensitive = false;
    // A sorted list keeps its items ordered on Add; Find is a binary search then.
    bool Sorted() const { return sorted_; }
    void SetSorted(bool sorted);
    bool Find(std::string_view text, int& index) const;
    void Sort();

    // Raises EFOpenError when the file cannot be opened.
    void LoadFromFile(const std::string& fileName);
    void SaveToFile(const std::string& fileName) const;

private:
    struct Item {
        std::string text;
        void* object = nullptr;
    };
    int compare(std::string_view a, std::string_view b) const;
    void checkIndex(int index) const;

    std::vector<Item> items_;
    bool sorted_ = false;
};

enum TSeekOrigin { soBeginning = 0, soCurrent = 1, soEnd = 2 };

// Byte streams. Read and Write move the position and give the count done; ReadBuffer and
// WriteBuffer raise EStreamError ("Stream read error" / "Stream write error") when short.
class TStream {
public:
    virtual ~TStream() = default;
    TStream() = default;
    TStream(const TStream&) = delete;
    TStream& operator=(const TStream&) = delete;

    virtual int64_t Read(void* buffer, int64_t count) = 0;
    virtual int64_t Write(const void* buffer, int64_t count) = 0;
    virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
    virtual void SetSize(int64_t size) = 0;

    int64_t Position() { return Seek(0, soCurrent); }
    void SetPosition(int64_t position) { Seek(position, soBeginning); }
    int64_t Size();

    void ReadBuffer(void* buffer, int64_t count);
    void WriteBuffer(const void* buffer, int64_t count);
    // Copies count bytes from source's position (the whole source from its start when
    // count is 0); gives the count copied.
    int64_t CopyFrom(TStream& source, int64_t count);
};

class TMemoryStream : public TStream {
public:
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    void SetSize(int64_t size) override;

    char* Memory() { return data_.data(); }
    const char* Memory() const { return data_.data(); }
    void Clear() { data_.clear(); position_ = 0; }
    std::string_view View() const { return {data_.data(), data_.size()}; }
    std::string DataString() const { return std::string(View()); }

    void LoadFromStream(TStream& stream);
    void SaveToStream(TStream& stream) const;
    void LoadFromFile(const std::string& fileName);
    void SaveToFile(const std::string& fileName) const;

private:
    std::vector<char> data_;
    int64_t position_ = 0;
};

enum TFileMode : uint32_t {
    fmOpenRead = 0x0000,
    fmOpenWrite = 0x0001,
    fmOpenReadWrite = 0x0002,
    fmShareDenyNone = 0x0040,
    fmCreate = 0xFFFF,
};

// A file opened with a TFileMode; raises EFOpenError ("Cannot open file \"<name>\". <reason>",
// or "Cannot create file ..." for fmCreate) when that fails.
class TFileStream : public TStream {
public:
    TFileStream(const std::string& fileName, uint32_t mode);
    ~TFileStream() override;

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    void SetSize(int64_t size) override;

    const std::string& FileName() const { return fileName_; }

private:
    std::string fileName_;
    int fd_ = -1;
};

// Reads a whole file into a string / writes one; raise EFOpenError on failure.
std::string ReadFileBytes(const std::string& fileName);
void WriteFileBytes(const std::string& fileName, std::string_view bytes);

// The component palette of the design environment: pages and the classes registered on them.
void RegisterComponents(const std::string& page, const std::vector<std::string>& classNames);
std::vector<std::string> RegisteredComponents(const std::string& page);

}  // namespace vcl
