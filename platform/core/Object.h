// The root classes of the component library: every object that can be an event's Sender, and
// the objects that copy their settings from one another.
#pragma once

#include <string>

#include "platform/core/Closure.h"

namespace vcl {

class TObject {
public:
    virtual ~TObject() = default;

    // Runs just before the object is deleted by Free() or by its owner, while the whole object
    // (its most derived part too) still exists: the place for OnDestroy-style events.
    virtual void BeforeDestruction() {}
    // The class name without its namespace, as the library reports it ("TForm").
    std::string ClassName() const;
};

// An event with its Sender.
using TNotifyEvent = TClosure<void(TObject* Sender)>;

// Runs BeforeDestruction and deletes the object; null is ignored.
void Free(TObject* object);

// Objects whose settings can be copied from another object of a fitting class.
class TPersistent : public TObject {
public:
    // Copies source's settings; the base asks source to AssignTo this object and raises
    // EConvertError "Cannot assign a <source class> to a <this class>" when neither knows how.
    virtual void Assign(const TPersistent& source);

protected:
    // Copies this object's settings into dest; the base raises the assignment error.
    virtual void AssignTo(TPersistent& dest) const;
    // The object this one belongs to (a component's owner, an item's collection, a
    // collection's owner); null for none.
    virtual TPersistent* GetOwner() const { return nullptr; }
};

}  // namespace vcl
