// The stand-in of the maker's extension interface package QB_ExtInterface, through which the
// CRM and OA packages and the shell call each other by name: its own registry of extern
// functions (apart from the public package's), and their bag, TMWParamList of IVariants.
// GUI thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "platform/core/Classes.h"
#include "platform/core/DateUtils.h"
#include "platform/db/Variant.h"
#include "platform/win/OleAuto.h"

// ---- IVariant ---------------------------------------------------------------------------------

// Exactly an OLE VARIANT (16 bytes, no other members, nothing virtual), so that both sides of
// a call lay it out alike. Its members are inline, but for the destructor, which the package
// exports. A variant built from text owns its string; a copy has a string of its own.
// Conversions read a copy and never change the stored value; they follow the library's
// variant rules and raise EVariantTypeCastError where those refuse.
class IVariant {
public:
    IVariant() { win::VariantInit(&v_); }
    IVariant(bool value)
    {
        win::VariantInit(&v_);
        v_.vt = win::VT_BOOL;
        v_.boolVal = value ? win::VARIANT_TRUE : win::VARIANT_FALSE;
    }
    IVariant(int value)
    {
        win::VariantInit(&v_);
        v_.vt = win::VT_I4;
        v_.lVal = value;
    }
    // A 64-bit integer: how an address travels (addresses are pointer-sized).
    IVariant(long long value)
    {
        win::VariantInit(&v_);
        v_.vt = win::VT_I8;
        v_.llVal = value;
    }
    IVariant(const std::string& text)
    {
        win::VariantInit(&v_);
        v_.vt = win::VT_BSTR;
        v_.bstrVal = win::SysAllocStringUtf8(text);
    }
    IVariant(const char* text) : IVariant(std::string(text ? text : "")) {}
    IVariant(vcl::TDateTime value)
    {
        win::VariantInit(&v_);
        v_.vt = win::VT_DATE;
        v_.date = value.Val;
    }
    IVariant(const IVariant& other)
    {
        win::VariantInit(&v_);
        win::VariantCopy(&v_, &other.v_);
    }
    IVariant& operator=(const IVariant& other)
    {
        if (this != &other) win::VariantCopy(&v_, &other.v_);
        return *this;
    }
    // Clears the variant (frees its string).
    ~IVariant();

    // VT_UI1 | VT_BYREF pointing at an object (how the report query travels).
    static IVariant ByReference(vcl::TObject* object)
    {
        IVariant v;
        v.v_.vt = win::VT_UI1 | win::VT_BYREF;
        v.v_.pbVal = reinterpret_cast<uint8_t*>(object);
        return v;
    }

    operator int() const { return toVariant().ToInt32(); }
    operator bool() const { return toVariant().ToBoolean(); }
    operator std::string() const { return toVariant().ToString(); }
    operator vcl::TDateTime() const { return toVariant().ToDateTime(); }
    long long ToInt64() const { return toVariant().ToInt64(); }
    // VT_UI1 | VT_BYREF: the stored pointer. Anything else raises the conversion error, a
    // plain VT_UI1 too (it holds a byte, not an address).
    operator vcl::TObject*() const
    {
        if (v_.vt == (win::VT_UI1 | win::VT_BYREF)) return reinterpret_cast<vcl::TObject*>(v_.pbVal);
        throw vcl::EVariantTypeCastError(SInvalidVarCast);
    }

    win::VARTYPE Type() const { return v_.vt; }
    const win::VARIANT& Native() const { return v_; }

    static constexpr const char* SInvalidVarCast = "Invalid variant type conversion";

private:
    vcl::Variant toVariant() const
    {
        switch (v_.vt) {
        case win::VT_EMPTY: return vcl::Variant();
        case win::VT_NULL: return vcl::Variant::Null();
        case win::VT_I2: return vcl::Variant(static_cast<int>(v_.iVal));
        case win::VT_I4: return vcl::Variant(static_cast<int>(v_.lVal));
        case win::VT_I8: return vcl::Variant(static_cast<long long>(v_.llVal));
        case win::VT_UI1: return vcl::Variant(static_cast<int>(v_.bVal));
        case win::VT_R8: return vcl::Variant(v_.dblVal);
        case win::VT_BOOL: return vcl::Variant(v_.boolVal != win::VARIANT_FALSE);
        case win::VT_DATE: return vcl::Variant(vcl::TDateTime(v_.date));
        case win::VT_BSTR: return vcl::Variant(win::BstrToUtf8(v_.bstrVal));
        default: throw vcl::EVariantTypeCastError(SInvalidVarCast);
        }
    }

    win::VARIANT v_;
};
static_assert(sizeof(IVariant) == 16, "an IVariant is exactly a VARIANT");

// ---- TMWParamList -----------------------------------------------------------------------------

// The bag of extern calls: an ordered map from a key to an IVariant. Made by the caller for
// one call and freed after it; keys compare exactly.
class TMWParamList {
public:
    TMWParamList() {}
    ~TMWParamList() {}

    // Adds an entry, replacing one of the same key; the list keeps its own copy.
    void AddValue(const std::string& key, IVariant value);
    // A copy of the value of a key; VT_EMPTY when it is missing.
    IVariant GetValue(const std::string& key);
    // Whether the key is present.
    bool FindValue(const std::string& key) const;

    const std::map<std::string, IVariant>& Values() const { return values_; }

private:
    std::map<std::string, IVariant> values_;
};

// "{KEY=VT_I4:5,...}" in key order; values of keys that name a password as ***; "null" for no
// list.
std::string DescribeList(const TMWParamList* list);

// ---- Extern functions -------------------------------------------------------------------------

using TExternFunc = long (*)(const std::string& name, const std::string& argument, TMWParamList* list);

// Serves name (compared without regard to ASCII case) with function, replacing an earlier one.
void RegistExternFunc(const std::string& name, TExternFunc function);
// Runs what serves name (journaled with its list); its result, or -1 when nothing serves it.
// What the function raises goes on to the caller.
long CallExternFunc(const std::string& name, const std::string& argument, TMWParamList* list);
// Forgets every extern function (the end of the run).
void ClearExternFuncs();
