#include "platform/win/OleAuto.h"

#include <cstdlib>
#include <cstring>

namespace win {

namespace {

// The length in bytes sits right before the characters, as the system lays a string out.
uint32_t* header(BSTR text) { return reinterpret_cast<uint32_t*>(text) - 1; }

bool knownType(VARTYPE vt)
{
    switch (vt & ~VT_BYREF) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I2:
    case VT_I4:
    case VT_R8:
    case VT_DATE:
    case VT_BSTR:
    case VT_BOOL:
    case VT_UI1:
    case VT_I8: return true;
    default: return false;
    }
}

}  // namespace

BSTR SysAllocStringLen(const OLECHAR* text, UINT len)
{
    const size_t bytes = static_cast<size_t>(len) * sizeof(OLECHAR);
    auto* block = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) + bytes + sizeof(OLECHAR)));
    if (!block) return nullptr;
    *block = static_cast<uint32_t>(bytes);
    BSTR out = reinterpret_cast<BSTR>(block + 1);
    if (text)
        std::memcpy(out, text, bytes);
    else
        std::memset(out, 0, bytes);
    out[len] = 0;
    return out;
}

BSTR SysAllocString(const OLECHAR* text)
{
    if (!text) return nullptr;
    UINT len = 0;
    while (text[len]) ++len;
    return SysAllocStringLen(text, len);
}

void SysFreeString(BSTR text)
{
    if (text) std::free(header(text));
}

UINT SysStringLen(BSTR text) { return text ? *header(text) / sizeof(OLECHAR) : 0; }

BSTR SysAllocStringUtf8(std::string_view text)
{
    std::u16string wide;
    wide.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const int extra = lead < 0x80 ? 0 : (lead >> 5) == 6 ? 1 : (lead >> 4) == 14 ? 2 : (lead >> 3) == 30 ? 3 : -1;
        char32_t code = extra == 0 ? lead : extra == 1 ? lead & 0x1F : extra == 2 ? lead & 0x0F : lead & 0x07;
        bool good = extra >= 0 && i + static_cast<size_t>(extra) < text.size();
        for (int k = 1; good && k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
            if ((next >> 6) != 2) good = false;
            code = (code << 6) | (next & 0x3F);
        }
        if (!good || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            wide.push_back(u'\uFFFD');  // an unreadable byte becomes the replacement character
            ++i;
            continue;
        }
        i += static_cast<size_t>(extra) + 1;
        if (code >= 0x10000) {
            code -= 0x10000;
            wide.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            wide.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            wide.push_back(static_cast<char16_t>(code));
        }
    }
    return SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

std::string BstrToUtf8(BSTR text)
{
    std::string out;
    const UINT len = SysStringLen(text);
    for (UINT i = 0; i < len; ++i) {
        char32_t code = text[i];
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < len && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
            code = 0x10000 + ((code - 0xD800) << 10) + (text[++i] - 0xDC00);
        else if (code >= 0xD800 && code <= 0xDFFF)
            code = 0xFFFD;
        if (code < 0x80) {
            out.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (code >> 12)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (code >> 18)));
            out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }
    return out;
}

void VariantInit(VARIANT* value)
{
    std::memset(value, 0, sizeof(VARIANT));
    value->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* value)
{
    if (!knownType(value->vt)) return DISP_E_BADVARTYPE;
    if (value->vt == VT_BSTR) SysFreeString(value->bstrVal);
    VariantInit(value);
    return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* source)
{
    if (dest == source) return S_OK;
    if (!knownType(source->vt)) return DISP_E_BADVARTYPE;
    const HRESULT cleared = VariantClear(dest);
    if (cleared != S_OK) return cleared;
    std::memcpy(dest, source, sizeof(VARIANT));
    if (source->vt == VT_BSTR && source->bstrVal)
        dest->bstrVal = SysAllocStringLen(source->bstrVal, SysStringLen(source->bstrVal));
    return S_OK;
}

}  // namespace win
