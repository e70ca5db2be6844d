#include "platform/core/Classes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>

namespace vcl {

// ---- TComponent ---------------------------------------------------------------------------

TComponent::TComponent(TComponent* owner)
{
    if (owner) owner->InsertComponent(this);
}

TComponent::~TComponent()
{
    if (loading_) loading_->leave(this);
    SendFreeNotifications();
    destroying_ = true;
    DestroyComponents();
    if (owner_) owner_->RemoveComponent(this);
}

void TComponent::SendFreeNotifications()
{
    // Those who hear of it can tell that the component is going (and not take it up again).
    ComponentState << csDestroying;
    // Those who asked to hear of our end hear it first; each removes its entry as it does.
    while (!freeNotifies_.empty()) {
        TComponent* other = freeNotifies_.back();
        freeNotifies_.pop_back();
        auto& back = other->freeNotifies_;
        back.erase(std::remove(back.begin(), back.end(), this), back.end());
        other->Notification(this, TOperation::opRemove);
    }
}

TComponent* TComponent::Components(int index) const
{
    if (index < 0 || index >= ComponentCount())
        throw EListError("List index out of bounds (" + std::to_string(index) + ")");
    return components_[static_cast<size_t>(index)];
}

TComponent* TComponent::FindComponent(std::string_view name) const
{
    if (name.empty()) return nullptr;
    for (TComponent* c : components_)
        if (SameText(c->name_, name)) return c;
    return nullptr;
}

void TComponent::InsertComponent(TComponent* component)
{
    if (component->owner_) component->owner_->RemoveComponent(component);
    components_.push_back(component);
    component->owner_ = this;
    if (loading_ && loading_->active_ && !component->loading_) loading_->join(component);
    notifyAll(component, TOperation::opInsert);
}

void TComponent::RemoveComponent(TComponent* component)
{
    notifyAll(component, TOperation::opRemove);
    components_.erase(std::remove(components_.begin(), components_.end(), component), components_.end());
    component->owner_ = nullptr;
}

void TComponent::DestroyComponents()
{
    while (!components_.empty()) {
        TComponent* last = components_.back();
        components_.pop_back();
        last->owner_ = nullptr;
        notifyAll(last, TOperation::opRemove);
        last->BeforeDestruction();
        delete last;
    }
}

void TComponent::FreeNotification(TComponent* component)
{
    if (!component || component == this) return;
    if (std::find(freeNotifies_.begin(), freeNotifies_.end(), component) == freeNotifies_.end())
        freeNotifies_.push_back(component);
    auto& back = component->freeNotifies_;
    if (std::find(back.begin(), back.end(), this) == back.end()) back.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent* component)
{
    if (!component) return;
    freeNotifies_.erase(std::remove(freeNotifies_.begin(), freeNotifies_.end(), component), freeNotifies_.end());
    auto& back = component->freeNotifies_;
    back.erase(std::remove(back.begin(), back.end(), this), back.end());
}

void TComponent::Notification(TComponent* component, TOperation operation)
{
    if (operation == TOperation::opRemove && component) RemoveFreeNotification(component);
}

void TComponent::Loaded() { ComponentState >> csLoading; }

void TComponent::notifyAll(TComponent* component, TOperation operation)
{
    if (destroying_) return;
    Notification(component, operation);
    for (TComponent* c : components_)
        if (c != component) c->Notification(component, operation);
}

// ---- TLoadingScope -------------------------------------------------------------------------

TLoadingScope::TLoadingScope(TComponent* root) : uncaught_(std::uncaught_exceptions())
{
    if (!root || root->loading_) return;
    active_ = true;
    join(root);
}

TLoadingScope::~TLoadingScope() noexcept(false)
{
    if (!active_) return;
    if (std::uncaught_exceptions() > uncaught_) {
        // The construction failed: nothing is loaded.
        active_ = false;
        for (TComponent* c : members_) {
            c->loading_ = nullptr;
            c->ComponentState -= TComponentState{csLoading, csReading};
        }
        members_.clear();
        return;
    }
    End();
}

void TLoadingScope::join(TComponent* component)
{
    component->loading_ = this;
    component->ComponentState << csLoading << csReading;
    members_.push_back(component);
    for (TComponent* owned : component->components_)
        if (!owned->loading_) join(owned);
}

void TLoadingScope::leave(TComponent* component)
{
    auto it = std::find(members_.begin(), members_.end(), component);
    if (it != members_.end()) {
        if (static_cast<size_t>(it - members_.begin()) < next_) --next_;
        members_.erase(it);
    }
    component->loading_ = nullptr;
}

void TLoadingScope::End()
{
    if (!active_) return;
    active_ = false;  // components made from here on do not join
    for (TComponent* c : members_) c->ComponentState >> csReading;
    // A member stays attached until its turn, so one freed by an earlier Loaded leaves the
    // list instead of being called.
    next_ = 0;
    try {
        while (next_ < members_.size()) {
            TComponent* c = members_[next_++];
            c->loading_ = nullptr;
            c->Loaded();
        }
    } catch (...) {
        for (; next_ < members_.size(); ++next_) {
            members_[next_]->loading_ = nullptr;
            members_[next_]->ComponentState >> csLoading;
        }
        members_.clear();
        throw;
    }
    members_.clear();
}

// ---- TStringList --------------------------------------------------------------------------

int TStringList::compare(std::string_view a, std::string_view b) const
{
    return CaseSensitive ? a.compare(b) : CompareText(a, b);
}

void TStringList::checkIndex(int index) const
{
    if (index < 0 || index >= Count())
        throw EListError("List index out of bounds (" + std::to_string(index) + ")");
}

const std::string& TStringList::Strings(int index) const
{
    checkIndex(index);
    return items_[static_cast<size_t>(index)].text;
}

void TStringList::SetString(int index, std::string text)
{
    checkIndex(index);
    items_[static_cast<size_t>(index)].text = std::move(text);
}

void* TStringList::Objects(int index) const
{
    checkIndex(index);
    return items_[static_cast<size_t>(index)].object;
}

void TStringList::SetObject(int index, void* object)
{
    checkIndex(index);
    items_[static_cast<size_t>(index)].object = object;
}

int TStringList::Add(std::string text, void* object)
{
    if (sorted_) {
        int at = 0;
        Find(text, at);
        items_.insert(items_.begin() + at, Item{std::move(text), object});
        return at;
    }
    items_.push_back(Item{std::move(text), object});
    return Count() - 1;
}

void TStringList::Insert(int index, std::string text, void* object)
{
    if (index < 0 || index > Count())
        throw EListError("List index out of bounds (" + std::to_string(index) + ")");
    items_.insert(items_.begin() + index, Item{std::move(text), object});
}

void TStringList::Delete(int index)
{
    checkIndex(index);
    items_.erase(items_.begin() + index);
}

void TStringList::AddStrings(const TStringList& other)
{
    for (const Item& item : other.items_) Add(item.text, item.object);
}

int TStringList::IndexOf(std::string_view text) const
{
    if (sorted_) {
        int at = 0;
        return Find(text, at) ? at : -1;
    }
    for (int i = 0; i < Count(); ++i)
        if (compare(items_[static_cast<size_t>(i)].text, text) == 0) return i;
    return -1;
}

int TStringList::IndexOfName(std::string_view name) const
{
    for (int i = 0; i < Count(); ++i) {
        const std::string& t = items_[static_cast<size_t>(i)].text;
        size_t eq = t.find('=');
        if (eq != std::string::npos && compare(std::string_view(t).substr(0, eq), name) == 0) return i;
    }
    return -1;
}

std::string TStringList::Text() const
{
    std::string out;
    for (const Item& item : items_) {
        out += item.text;
        out += "\r\n";
    }
    return out;
}

void TStringList::SetText(std::string_view text)
{
    items_.clear();
    size_t i = 0;
    while (i < text.size()) {
        size_t start = i;
        while (i < text.size() && text[i] != '\r' && text[i] != '\n') ++i;
        Add(std::string(text.substr(start, i - start)));
        if (i < text.size() && text[i] == '\r') ++i;
        if (i < text.size() && text[i] == '\n') ++i;
    }
}

std::string TStringList::CommaText() const
{
    std::string out;
    for (size_t n = 0; n < items_.size(); ++n) {
        if (n) out += ',';
        const std::string& t = items_[n].text;
        bool quote = t.empty() ? false : t.find_first_of(" ,\"") != std::string::npos;
        for (char c : t)
            if (static_cast<unsigned char>(c) < ' ') quote = true;
        if (!quote) {
            out += t;
            continue;
        }
        out += '"';
        for (char c : t) {
            if (c == '"') out += '"';
            out += c;
        }
        out += '"';
    }
    return out;
}

void TStringList::SetCommaText(std::string_view text)
{
    items_.clear();
    size_t i = 0;
    auto skipBlanks = [&] {
        while (i < text.size() && static_cast<unsigned char>(text[i]) <= ' ') ++i;
    };
    skipBlanks();
    while (i < text.size()) {
        std::string item;
        if (text[i] == '"') {
            ++i;
            while (i < text.size()) {
                if (text[i] == '"') {
                    if (i + 1 < text.size() && text[i + 1] == '"') {
                        item += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                item += text[i++];
            }
            while (i < text.size() && text[i] != ',' && static_cast<unsigned char>(text[i]) > ' ') item += text[i++];
        } else {
            while (i < text.size() && text[i] != ',' && static_cast<unsigned char>(text[i]) > ' ') item += text[i++];
        }
        Add(std::move(item));
        skipBlanks();
        if (i < text.size() && text[i] == ',') {
            ++i;
            skipBlanks();
            if (i >= text.size()) Add("");
        }
    }
}

std::string TStringList::Names(int index) const
{
    const std::string& t = Strings(index);
    size_t eq = t.find('=');
    return eq == std::string::npos ? std::string() : t.substr(0, eq);
}

std::string TStringList::ValueFromIndex(int index) const
{
    const std::string& t = Strings(index);
    size_t eq = t.find('=');
    return eq == std::string::npos ? std::string() : t.substr(eq + 1);
}

std::string TStringList::Values(std::string_view name) const
{
    int i = IndexOfName(name);
    return i < 0 ? std::string() : ValueFromIndex(i);
}

void TStringList::SetValue(std::string_view name, std::string_view value)
{
    int i = IndexOfName(name);
    if (value.empty()) {
        if (i >= 0) Delete(i);
        return;
    }
    std::string line = std::string(name) + "=" + std::string(value);
    if (i >= 0)
        items_[static_cast<size_t>(i)].text = std::move(line);
    else
        Add(std::move(line));
}

void TStringList::SetSorted(bool sorted)
{
    if (sorted && !sorted_) Sort();
    sorted_ = sorted;
}

void TStringList::Sort()
{
    std::stable_sort(items_.begin(), items_.end(),
                     [this](const Item& a, const Item& b) { return compare(a.text, b.text) < 0; });
}

bool TStringList::Find(std::string_view text, int& index) const
{
    int lo = 0, hi = Count() - 1;
    bool found = false;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        int c = compare(items_[static_cast<size_t>(mid)].text, text);
        if (c < 0) {
            lo = mid + 1;
        } else {
            hi = mid - 1;
            if (c == 0) found = true;
        }
    }
    index = lo;
    return found;
}

void TStringList::LoadFromFile(const std::string& fileName) { SetText(ReadFileBytes(fileName)); }

void TStringList::SaveToFile(const std::string& fileName) const { WriteFileBytes(fileName, Text()); }

// ---- Streams ------------------------------------------------------------------------------

int64_t TStream::Size()
{
    int64_t here = Seek(0, soCurrent);
    int64_t end = Seek(0, soEnd);
    Seek(here, soBeginning);
    return end;
}

void TStream::ReadBuffer(void* buffer, int64_t count)
{
    if (count != 0 && Read(buffer, count) != count) throw EStreamError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, int64_t count)
{
    if (count != 0 && Write(buffer, count) != count) throw EStreamError("Stream write error");
}

int64_t TStream::CopyFrom(TStream& source, int64_t count)
{
    if (count == 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    char chunk[65536];
    int64_t left = count;
    while (left > 0) {
        int64_t n = left < static_cast<int64_t>(sizeof chunk) ? left : static_cast<int64_t>(sizeof chunk);
        source.ReadBuffer(chunk, n);
        WriteBuffer(chunk, n);
        left -= n;
    }
    return count;
}

int64_t TMemoryStream::Read(void* buffer, int64_t count)
{
    const int64_t size = static_cast<int64_t>(data_.size());
    if (count <= 0 || position_ >= size) return 0;
    int64_t n = std::min(count, size - position_);
    std::memcpy(buffer, data_.data() + position_, static_cast<size_t>(n));
    position_ += n;
    return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count)
{
    if (count <= 0) return 0;
    const int64_t end = position_ + count;
    if (end > static_cast<int64_t>(data_.size())) data_.resize(static_cast<size_t>(end));
    std::memcpy(data_.data() + position_, buffer, static_cast<size_t>(count));
    position_ = end;
    return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin)
{
    int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? position_ : static_cast<int64_t>(data_.size());
    position_ = std::max<int64_t>(0, base + offset);
    return position_;
}

void TMemoryStream::SetSize(int64_t size)
{
    data_.resize(static_cast<size_t>(std::max<int64_t>(0, size)));
    if (position_ > size) position_ = size;
}

void TMemoryStream::LoadFromStream(TStream& stream)
{
    stream.SetPosition(0);
    int64_t size = stream.Size();
    data_.resize(static_cast<size_t>(size));
    stream.ReadBuffer(data_.data(), size);
    position_ = 0;
}

void TMemoryStream::SaveToStream(TStream& stream) const
{
    stream.WriteBuffer(data_.data(), static_cast<int64_t>(data_.size()));
}

void TMemoryStream::LoadFromFile(const std::string& fileName)
{
    TFileStream file(fileName, fmOpenRead);
    data_.resize(static_cast<size_t>(std::max<int64_t>(0, file.Size())));
    data_.resize(static_cast<size_t>(file.Read(data_.data(), static_cast<int64_t>(data_.size()))));
    position_ = 0;
}

void TMemoryStream::SaveToFile(const std::string& fileName) const { WriteFileBytes(fileName, View()); }

TFileStream::TFileStream(const std::string& fileName, uint32_t mode) : fileName_(fileName)
{
    int flags = 0;
    if (mode == fmCreate)
        flags = O_RDWR | O_CREAT | O_TRUNC;
    else if ((mode & 3) == fmOpenWrite)
        flags = O_WRONLY;
    else if ((mode & 3) == fmOpenReadWrite)
        flags = O_RDWR;
    else
        flags = O_RDONLY;
    fd_ = ::open(fileName.c_str(), flags | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        const char* verb = mode == fmCreate ? "Cannot create file \"" : "Cannot open file \"";
        throw EFOpenError(verb + fileName + "\". " + std::strerror(errno));
    }
}

TFileStream::~TFileStream()
{
    if (fd_ >= 0) ::close(fd_);
}

int64_t TFileStream::Read(void* buffer, int64_t count)
{
    int64_t done = 0;
    while (done < count) {
        ssize_t n = ::read(fd_, static_cast<char*>(buffer) + done, static_cast<size_t>(count - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    return done;
}

int64_t TFileStream::Write(const void* buffer, int64_t count)
{
    int64_t done = 0;
    while (done < count) {
        ssize_t n = ::write(fd_, static_cast<const char*>(buffer) + done, static_cast<size_t>(count - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    return done;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin)
{
    int whence = origin == soBeginning ? SEEK_SET : origin == soCurrent ? SEEK_CUR : SEEK_END;
    return ::lseek(fd_, offset, whence);
}

void TFileStream::SetSize(int64_t size)
{
    if (::ftruncate(fd_, size) != 0) throw EStreamError("Stream write error");
}

std::string ReadFileBytes(const std::string& fileName)
{
    TFileStream file(fileName, fmOpenRead);
    // One allocation of the file's size, then one read; a file still growing is read on.
    std::string bytes(static_cast<size_t>(std::max<int64_t>(0, file.Size())), '\0');
    bytes.resize(static_cast<size_t>(file.Read(bytes.data(), static_cast<int64_t>(bytes.size()))));
    char chunk[65536];
    for (;;) {
        int64_t n = file.Read(chunk, sizeof chunk);
        if (n <= 0) break;
        bytes.append(chunk, static_cast<size_t>(n));
    }
    return bytes;
}

void WriteFileBytes(const std::string& fileName, std::string_view bytes)
{
    TFileStream file(fileName, fmCreate);
    file.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

// ---- Palette ------------------------------------------------------------------------------

namespace {
std::mutex paletteLock;
std::map<std::string, std::vector<std::string>>& palette()
{
    static std::map<std::string, std::vector<std::string>> pages;
    return pages;
}
}  // namespace

void RegisterComponents(const std::string& page, const std::vector<std::string>& classNames)
{
    std::lock_guard guard(paletteLock);
    auto& list = palette()[page];
    for (const std::string& name : classNames)
        if (std::find(list.begin(), list.end(), name) == list.end()) list.push_back(name);
}

std::vector<std::string> RegisteredComponents(const std::string& page)
{
    std::lock_guard guard(paletteLock);
    auto it = palette().find(page);
    return it == palette().end() ? std::vector<std::string>{} : it->second;
}

}  // namespace vcl
