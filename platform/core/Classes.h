// Components with owners, string lists and streams in the component library's manner.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Object.h"
#include "platform/core/SysUtils.h"

namespace vcl {

enum class TOperation { opInsert, opRemove };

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
    void SetName(std::string name) { name_ = std::move(name); }

    intptr_t Tag = 0;

    void InsertComponent(TComponent* component);
    void RemoveComponent(TComponent* component);
    // Destroys every owned component, last first.
    void DestroyComponents();

    // Asks to hear Notification(component, opRemove) when component is destroyed.
    void FreeNotification(TComponent* component);
    void RemoveFreeNotification(TComponent* component);

protected:
    // Called on the owner and each of its components when one is inserted or removed, and on
    // every component that asked for FreeNotification of one that is being destroyed.
    virtual void Notification(TComponent* component, TOperation operation);
    // Tells those who asked for FreeNotification that this component goes away. The base
    // destructor does it; a derived destructor calls it first when others must let go before
    // the derived part is torn down. Only the first call notifies.
    void SendFreeNotifications();

private:
    void notifyAll(TComponent* component, TOperation operation);

    TComponent* owner_ = nullptr;
    std::string name_;
    std::vector<TComponent*> components_;
    std::vector<TComponent*> freeNotifies_;
    bool destroying_ = false;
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
