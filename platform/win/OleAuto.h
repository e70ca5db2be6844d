// OLE automation values as the system keeps them: length-prefixed UTF-16 strings (BSTR) and
// the 16-byte VARIANT (a 2-byte type tag, 6 reserved bytes, 8 bytes of value). Packages that
// exchange VARIANTs across a module boundary allocate and free their strings here, so a
// string made on one side is freed on the other. Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/win/WinTypes.h"

namespace win {

using OLECHAR = char16_t;
using BSTR = OLECHAR*;
using VARTYPE = uint16_t;
using VARIANT_BOOL = int16_t;

constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

constexpr VARTYPE VT_EMPTY = 0;
constexpr VARTYPE VT_NULL = 1;
constexpr VARTYPE VT_I2 = 2;
constexpr VARTYPE VT_I4 = 3;
constexpr VARTYPE VT_R8 = 5;
constexpr VARTYPE VT_DATE = 7;
constexpr VARTYPE VT_BSTR = 8;
constexpr VARTYPE VT_BOOL = 11;
constexpr VARTYPE VT_UI1 = 17;
constexpr VARTYPE VT_I8 = 20;
constexpr VARTYPE VT_BYREF = 0x4000;

constexpr HRESULT DISP_E_BADVARTYPE = static_cast<HRESULT>(0x80020008u);

struct VARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        int64_t llVal;
        int32_t lVal;
        int16_t iVal;
        uint8_t bVal;
        VARIANT_BOOL boolVal;
        double dblVal;
        double date;
        BSTR bstrVal;
        uint8_t* pbVal;
        void* byref;
    };
};
static_assert(sizeof(VARIANT) == 16, "a VARIANT is 16 bytes");

// A new string holding len characters of text (text may be null: len characters of zero),
// with a terminating zero; null when memory runs out. Free it with SysFreeString.
BSTR SysAllocStringLen(const OLECHAR* text, UINT len);
// A copy of a zero-terminated text; null for null.
BSTR SysAllocString(const OLECHAR* text);
// Null is allowed.
void SysFreeString(BSTR text);
// The characters of a string, without its terminating zero; 0 for null.
UINT SysStringLen(BSTR text);

// UTF-8 (the 8-bit code page of this platform) to a new string and back.
BSTR SysAllocStringUtf8(std::string_view text);
std::string BstrToUtf8(BSTR text);

// Sets the type to VT_EMPTY.
void VariantInit(VARIANT* value);
// Frees what the variant owns (its string) and sets it to VT_EMPTY; DISP_E_BADVARTYPE for a
// type this platform does not know (nothing is freed then).
HRESULT VariantClear(VARIANT* value);
// Clears dest, then makes it a copy of source with a string of its own.
HRESULT VariantCopy(VARIANT* dest, const VARIANT* source);

}  // namespace win
