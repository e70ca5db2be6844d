#include "platform/ui/GuiStrings.h"

#include <algorithm>

namespace vcl {

void TStrings::checkIndex(int index) const
{
    if (index < 0 || index >= Count()) throw EListError("List index out of bounds (" + std::to_string(index) + ")");
}

const QString& TStrings::Strings(int index) const
{
    checkIndex(index);
    return items_[static_cast<size_t>(index)].text;
}

void TStrings::SetString(int index, const QString& text)
{
    checkIndex(index);
    items_[static_cast<size_t>(index)].text = text;
    Changed();
}

void* TStrings::Objects(int index) const
{
    checkIndex(index);
    return items_[static_cast<size_t>(index)].object;
}

void TStrings::SetObject(int index, void* object)
{
    checkIndex(index);
    items_[static_cast<size_t>(index)].object = object;
    Changed();
}

int TStrings::insertPosition(const QString& text) const
{
    auto cs = CaseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive;
    auto it = std::upper_bound(items_.begin(), items_.end(), text,
                               [cs](const QString& t, const Item& i) { return QString::compare(t, i.text, cs) < 0; });
    return static_cast<int>(it - items_.begin());
}

int TStrings::Add(const QString& text, void* object)
{
    int index = sorted_ ? insertPosition(text) : Count();
    items_.insert(items_.begin() + index, Item{text, object});
    Changed();
    return index;
}

void TStrings::Insert(int index, const QString& text, void* object)
{
    if (index < 0 || index > Count()) throw EListError("List index out of bounds (" + std::to_string(index) + ")");
    items_.insert(items_.begin() + index, Item{text, object});
    Changed();
}

void TStrings::Delete(int index)
{
    checkIndex(index);
    items_.erase(items_.begin() + index);
    Changed();
}

void TStrings::Move(int from, int to)
{
    checkIndex(from);
    checkIndex(to);
    if (from == to) return;
    Item item = items_[static_cast<size_t>(from)];
    items_.erase(items_.begin() + from);
    items_.insert(items_.begin() + to, item);
    Changed();
}

void TStrings::Clear()
{
    if (items_.empty()) return;
    items_.clear();
    Changed();
}

void TStrings::AddStrings(const TStrings& other)
{
    BeginUpdate();
    for (const Item& i : other.items_) Add(i.text, i.object);
    EndUpdate();
}

void TStrings::Assign(const TPersistent& source)
{
    auto* other = dynamic_cast<const TStrings*>(&source);
    if (!other) return TPersistent::Assign(source);
    if (other == this) return;
    items_ = other->items_;
    if (sorted_) Sort();
    Changed();
}

int TStrings::IndexOf(const QString& text) const
{
    auto cs = CaseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive;
    for (size_t i = 0; i < items_.size(); ++i)
        if (QString::compare(items_[i].text, text, cs) == 0) return static_cast<int>(i);
    return -1;
}

int TStrings::IndexOfObject(const void* object) const
{
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i].object == object) return static_cast<int>(i);
    return -1;
}

QString TStrings::Names(int index) const
{
    const QString& s = Strings(index);
    qsizetype eq = s.indexOf(u'=');
    return eq < 0 ? QString() : s.left(eq);
}

QString TStrings::ValueFromIndex(int index) const
{
    const QString& s = Strings(index);
    qsizetype eq = s.indexOf(u'=');
    return eq < 0 ? QString() : s.mid(eq + 1);
}

int TStrings::IndexOfName(const QString& name) const
{
    auto cs = CaseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive;
    for (int i = 0; i < Count(); ++i) {
        const QString& s = items_[static_cast<size_t>(i)].text;
        qsizetype eq = s.indexOf(u'=');
        if (eq >= 0 && QString::compare(s.left(eq), name, cs) == 0) return i;
    }
    return -1;
}

QString TStrings::Values(const QString& name) const
{
    int i = IndexOfName(name);
    return i < 0 ? QString() : ValueFromIndex(i);
}

void TStrings::SetValue(const QString& name, const QString& value)
{
    int i = IndexOfName(name);
    if (value.isEmpty()) {
        if (i >= 0) Delete(i);
    } else if (i < 0) {
        Add(name + u'=' + value);
    } else {
        SetString(i, name + u'=' + value);
    }
}

QString TStrings::Text() const
{
    QString out;
    for (const Item& i : items_) out += i.text + QStringLiteral("\r\n");
    return out;
}

void TStrings::SetText(const QString& text)
{
    BeginUpdate();
    items_.clear();
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = start;
        while (end < text.size() && text[end] != u'\r' && text[end] != u'\n') ++end;
        items_.push_back(Item{text.mid(start, end - start), nullptr});
        if (end < text.size() && text[end] == u'\r' && end + 1 < text.size() && text[end + 1] == u'\n') ++end;
        start = end + 1;
    }
    if (sorted_) Sort();
    Changed();
    EndUpdate();
}

QString TStrings::CommaText() const
{
    QStringList parts;
    for (const Item& i : items_) {
        bool quote = i.text.isEmpty() || i.text.contains(u' ') || i.text.contains(u',') || i.text.contains(u'"');
        if (quote) {
            QString q = i.text;
            q.replace(QStringLiteral("\""), QStringLiteral("\"\""));
            parts << u'"' + q + u'"';
        } else {
            parts << i.text;
        }
    }
    return parts.join(u',');
}

void TStrings::SetCommaText(const QString& text)
{
    BeginUpdate();
    items_.clear();
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        while (i < n && text[i] == u' ') ++i;
        if (i >= n) break;
        QString item;
        if (text[i] == u'"') {
            ++i;
            while (i < n) {
                if (text[i] == u'"') {
                    if (i + 1 < n && text[i + 1] == u'"') {
                        item += u'"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                item += text[i++];
            }
            while (i < n && text[i] != u',') ++i;
        } else {
            while (i < n && text[i] != u',' && text[i] != u' ') item += text[i++];
            while (i < n && text[i] == u' ') ++i;
        }
        items_.push_back(Item{item, nullptr});
        if (i < n && text[i] == u',') ++i;
    }
    Changed();
    EndUpdate();
}

QStringList TStrings::ToStringList() const
{
    QStringList out;
    for (const Item& i : items_) out << i.text;
    return out;
}

void TStrings::SetStringList(const QStringList& list)
{
    BeginUpdate();
    items_.clear();
    for (const QString& s : list) items_.push_back(Item{s, nullptr});
    if (sorted_) Sort();
    Changed();
    EndUpdate();
}

void TStrings::SetSorted(bool sorted)
{
    if (sorted == sorted_) return;
    sorted_ = sorted;
    if (sorted) Sort();
}

void TStrings::Sort()
{
    auto cs = CaseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive;
    std::stable_sort(items_.begin(), items_.end(), [cs](const Item& a, const Item& b) { return QString::compare(a.text, b.text, cs) < 0; });
    Changed();
}

void TStrings::EndUpdate()
{
    if (updateCount_ > 0 && --updateCount_ == 0 && changedInUpdate_) {
        changedInUpdate_ = false;
        if (OnChange) OnChange(this);
    }
}

void TStrings::Changed()
{
    if (updateCount_ > 0) {
        changedInUpdate_ = true;
        return;
    }
    if (OnChange) OnChange(this);
}

}  // namespace vcl
