/*
 * Keeps a table of functions by name and runs them on request with a bag of variants.
 * RegistExternFunc and CallExternFunc both fold the name with upperAscii, so the two sides need
 * not agree on case. A call is looked up, journaled with the content of its bag and then run. The
 * table has no lock of its own.
 */
#include "packages/QB_ExtInterface/QB_ExtInterface.h"

#include "packages/common/Journal.h"

namespace {

constexpr const char* kSource = "QB_ExtInterface";

std::string upperAscii(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// Made on first use, so a registration that runs during static initialisation already finds it.
std::map<std::string, TExternFunc>& externs()
{
    static std::map<std::string, TExternFunc> table;
    return table;
}

// A true boolean shows as "VT_BOOL:-1", the OLE value of true. For a reference only its presence
// is told; the pointer is not followed.
std::string describe(const IVariant& value)
{
    const win::VARIANT& v = value.Native();
    switch (v.vt) {
    case win::VT_EMPTY: return "VT_EMPTY";
    case win::VT_NULL: return "VT_NULL";
    case win::VT_I4: return "VT_I4:" + std::to_string(v.lVal);
    case win::VT_I8: return "VT_I8:" + std::to_string(v.llVal);
    case win::VT_BOOL: return "VT_BOOL:" + std::to_string(v.boolVal);
    case win::VT_BSTR: return "VT_BSTR:\"" + win::BstrToUtf8(v.bstrVal) + "\"";
    case win::VT_DATE: return "VT_DATE:" + vcl::FormatDateTime("yyyy-mm-dd hh:nn:ss", vcl::TDateTime(v.date));
    case win::VT_UI1: return "VT_UI1:" + std::to_string(v.bVal);
    case win::VT_UI1 | win::VT_BYREF: return std::string("VT_UI1|VT_BYREF:") + (v.pbVal ? "object" : "null");
    default: return "VT_" + std::to_string(v.vt);
    }
}

}  // namespace

IVariant::~IVariant() { win::VariantClear(&v_); }

void TMWParamList::AddValue(const std::string& key, IVariant value) { values_[key] = value; }

IVariant TMWParamList::GetValue(const std::string& key)
{
    auto it = values_.find(key);
    return it == values_.end() ? IVariant() : it->second;
}

bool TMWParamList::FindValue(const std::string& key) const { return values_.count(key) > 0; }

std::string DescribeList(const TMWParamList* list)
{
    if (!list) return "null";
    std::string out = "{";
    for (const auto& [key, value] : list->Values()) {
        // A size of 1 means that only the opening brace stands, so the first entry gets no comma.
        if (out.size() > 1) out += ',';
        out += key + '=' + (journal::IsSecretKey(key) ? std::string("***") : describe(value));
    }
    return out + "}";
}

void RegistExternFunc(const std::string& name, TExternFunc function) { externs()[upperAscii(name)] = function; }

long CallExternFunc(const std::string& name, const std::string& argument, TMWParamList* list)
{
    auto it = externs().find(upperAscii(name));
    // A name registered with a null function counts as not served.
    const bool served = it != externs().end() && it->second;
    // Journaled before the call, so the line shows the list as the caller filled it and is there
    // even if the function raises.
    journal::Write(kSource, "CallExternFunc", name + "(" + argument + ")", DescribeList(list) + (served ? "" : " not served"));
    if (!served) return -1;
    return it->second(name, argument, list);
}

void ClearExternFuncs() { externs().clear(); }
