// A list of texts (QString) with an object pointer each, as the library's TStrings: the items
// of combo boxes, list boxes and memos, and pick lists. Changes are reported through OnChange
// (once per BeginUpdate/EndUpdate bracket). GUI thread only.
#pragma once

#include <QString>
#include <QStringList>
#include <vector>

#include "platform/core/Object.h"
#include "platform/core/SysUtils.h"

namespace vcl {

class TStrings : public TPersistent {
public:
    TStrings() = default;
    TStrings(const TStrings& other) : items_(other.items_) {}
    TStrings& operator=(const TStrings& other)
    {
        Assign(other);
        return *this;
    }

    int Count() const { return static_cast<int>(items_.size()); }
    // Index checks raise EListError "List index out of bounds (<i>)".
    const QString& Strings(int index) const;
    const QString& operator[](int index) const { return Strings(index); }
    void SetString(int index, const QString& text);
    void* Objects(int index) const;
    void SetObject(int index, void* object);

    int Add(const QString& text, void* object = nullptr);
    void Insert(int index, const QString& text, void* object = nullptr);
    void Delete(int index);
    void Move(int from, int to);
    void Clear();
    void AddStrings(const TStrings& other);
    void Assign(const TPersistent& source) override;

    // First index of text (letter case not counted unless CaseSensitive), -1 when absent.
    int IndexOf(const QString& text) const;
    int IndexOfObject(const void* object) const;
    int IndexOfName(const QString& name) const;
    QString Names(int index) const;
    QString ValueFromIndex(int index) const;
    QString Values(const QString& name) const;
    void SetValue(const QString& name, const QString& value);

    // Lines joined with CR LF after each; setting splits at CR LF, LF or CR.
    QString Text() const;
    void SetText(const QString& text);
    QString CommaText() const;
    void SetCommaText(const QString& text);
    QStringList ToStringList() const;
    void SetStringList(const QStringList& list);

    bool CaseSensitive = false;
    bool Sorted() const { return sorted_; }
    void SetSorted(bool sorted);
    void Sort();

    void BeginUpdate() { ++updateCount_; }
    void EndUpdate();

    TNotifyEvent OnChange;

protected:
    virtual void Changed();

private:
    struct Item {
        QString text;
        void* object = nullptr;
    };
    void checkIndex(int index) const;
    int insertPosition(const QString& text) const;

    std::vector<Item> items_;
    bool sorted_ = false;
    int updateCount_ = 0;
    bool changedInUpdate_ = false;
};


}  // namespace vcl
