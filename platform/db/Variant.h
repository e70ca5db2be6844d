// The component library's Variant: a value of one of a few kinds, with Empty (unassigned)
// and Null (no value) kept apart, and the library's conversions between the kinds.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/DateUtils.h"
#include "platform/core/Decimal.h"
#include "platform/core/FloatUtils.h"
#include "platform/core/SysUtils.h"

namespace vcl {

// A conversion between variant kinds is not possible.
class EVariantError : public Exception {
public:
    using Exception::Exception;
};

// Raised as "Could not convert variant of type (<from>) into type (<to>)", or
// "Invalid variant type conversion" where the source kind converts to nothing.
class EVariantTypeCastError : public EVariantError {
public:
    using EVariantError::EVariantError;
};

// A decimal number: Unscaled x 10^-Scale, up to 38 digits (Scale 0 to 38), the width of
// the server's decimal(38, s). A value it cannot hold is refused, never rounded or cut.
struct TBcd {
    Int128 Unscaled = 0;
    uint8_t Scale = 0;

    static constexpr int MaxDigits = TDecimal::MaxDigits;

    // Decimal text with '.' (or the decimal separator), an optional sign and exponent, kept
    // at its own scale; raises EConvertError with the floating-point text when it is no
    // number or has more than 38 digits.
    static TBcd FromString(std::string_view text);
    static bool TryFromString(std::string_view text, TBcd& value);
    // The shortest decimal form of value, rounded half away from zero to `scale` places;
    // "BCD overflow" when that needs more than 38 digits.
    static TBcd FromDouble(double value, int scale);
    static TBcd FromCurrency(Currency value);
    static TBcd FromDecimal(const TDecimal& value) { return TBcd{value.Unscaled, value.Scale}; }
    TDecimal ToDecimal() const { return TDecimal{Unscaled, Scale}; }
    // The same number at another scale, rounded half away from zero; raises EConvertError
    // "BCD overflow" when it no longer fits in 38 digits.
    TBcd Rescaled(int scale) const;
    // Whether it converts to a 64-bit unscaled value at its scale (the narrow storage).
    bool FitsInt64() const;

    // Every significant digit, trailing zeros of the fraction dropped: "-12.34", "7".
    std::string ToString() const;
    double ToDouble() const;
    // Rounded half away from zero to four places; EConvertError "BCD overflow" outside the
    // currency range.
    Currency ToCurrency() const;
    // Exactly, or false (more than four significant decimals, or outside the range).
    bool TryToCurrency(Currency& value) const;
    // -1, 0, 1 by numeric value, whatever the scales.
    static int Compare(const TBcd& a, const TBcd& b);
};

// The library's variant type codes, as VarType gives them.
enum TVarTypeCode : uint16_t {
    varEmpty = 0x0000,
    varNull = 0x0001,
    varInteger = 0x0003,
    varDouble = 0x0005,
    varCurrency = 0x0006,
    varDate = 0x0007,
    varBoolean = 0x000B,
    varVariant = 0x000C,
    varByte = 0x0011,
    varWord = 0x0012,
    varInt64 = 0x0014,
    varString = 0x0100,
    varFMTBcd = 0x010F,
    varArray = 0x2000,
};

class Variant {
public:
    enum class Kind : uint8_t { Empty, Null, Boolean, Integer, Int64, Double, Currency, Bcd, Date, String, Bytes, Array };

    Variant() noexcept {}
    Variant(bool value) : kind_(Kind::Boolean) { u_.b = value; }
    Variant(int value) : kind_(Kind::Integer) { u_.i = value; }
    Variant(long value) : kind_(Kind::Int64) { u_.l = value; }
    Variant(long long value) : kind_(Kind::Int64) { u_.l = value; }
    Variant(unsigned value) : kind_(Kind::Int64) { u_.l = value; }
    Variant(unsigned long value) : kind_(Kind::Int64) { u_.l = static_cast<int64_t>(value); }
    Variant(double value) : kind_(Kind::Double) { u_.d = value; }
    Variant(Currency value) : kind_(Kind::Currency) { u_.l = value.Val; }
    Variant(TBcd value) : kind_(Kind::Bcd), scale_(value.Scale) { setWide(value.Unscaled); }
    Variant(TDateTime value) : kind_(Kind::Date) { u_.d = value.Val; }
    Variant(const char* text) : kind_(Kind::String), s_(text) {}
    Variant(std::string text) : kind_(Kind::String), s_(std::move(text)) {}
    Variant(std::string_view text) : kind_(Kind::String), s_(text) {}

    static Variant Null();
    // An unsigned 16-bit number (the library's varWord): an Integer that VarType reports as
    // varWord; it converts and compares as any Integer.
    static Variant Word(uint16_t value);
    // A byte string (the library's byte array variant).
    static Variant FromBytes(std::string bytes);
    static Variant Array(std::vector<Variant> items);

    Kind GetKind() const { return kind_; }
    bool IsEmpty() const { return kind_ == Kind::Empty; }
    bool IsNull() const { return kind_ == Kind::Null; }
    // Empty or Null.
    bool IsClear() const { return kind_ == Kind::Empty || kind_ == Kind::Null; }
    bool IsArray() const { return kind_ == Kind::Array; }
    bool IsNumeric() const;

    // Conversions as the library makes them. Empty converts to zero, false or an empty
    // text; Null and impossible conversions raise EVariantTypeCastError. Texts convert with
    // the strict text-to-number and text-to-date rules; booleans are -1 and 0 as numbers.
    bool ToBoolean() const;
    int32_t ToInt32() const;
    int64_t ToInt64() const;
    double ToDouble() const;
    Currency ToCurrency() const;
    TBcd ToBcd() const;
    TDateTime ToDateTime() const;
    std::string ToString() const;

    // The text or bytes of a String or Bytes variant (empty for other kinds).
    const std::string& Text() const { return s_; }
    // The items of an Array variant (empty for other kinds).
    const std::vector<Variant>& Items() const;

    // Equality by value as VarCompareValue gives it (Null equals only Null).
    friend bool operator==(const Variant& a, const Variant& b);
    friend bool operator!=(const Variant& a, const Variant& b) { return !(a == b); }

    // Made by Word.
    bool IsWord() const { return word_; }

private:
    [[noreturn]] void castError(Kind to) const;
    // A BCD's unscaled value lies in the two words of w (low, high), so that the union keeps
    // the alignment of its other members.
    void setWide(Int128 value)
    {
        u_.w[0] = static_cast<uint64_t>(value);
        u_.w[1] = static_cast<uint64_t>(static_cast<UInt128>(value) >> 64);
    }
    Int128 wide() const
    {
        return static_cast<Int128>((static_cast<UInt128>(u_.w[1]) << 64) | u_.w[0]);
    }
    TBcd bcd() const { return TBcd{wide(), scale_}; }

    Kind kind_ = Kind::Empty;
    uint8_t scale_ = 0;
    bool word_ = false;  // an Integer made by Word
    union {
        bool b;
        int32_t i;
        int64_t l;
        double d;
        uint64_t w[2];
    } u_{};
    std::string s_;
    std::shared_ptr<const std::vector<Variant>> items_;
};

// The library's type code of a variant (varInteger, varString, varArray | varByte ...).
uint16_t VarType(const Variant& value);
// The library's name of a kind: "Null", "Integer", "String", "Array Byte" ...
std::string VarTypeAsText(Variant::Kind kind);
bool VarIsNull(const Variant& value);
bool VarIsEmpty(const Variant& value);
// Null and Empty give an empty text; everything else converts as Variant::ToString.
std::string VarToStr(const Variant& value);
Variant VarArrayOf(std::initializer_list<Variant> items);

enum TVariantRelationship { vrEqual, vrLessThan, vrGreaterThan, vrNotEqual };
// Compares by value: numbers numerically, texts byte-wise, a text against a number or date
// after converting the text. Empty equals Empty, Null equals Null; either against anything
// else is vrNotEqual. Raises EVariantTypeCastError when a text does not convert.
TVariantRelationship VarCompareValue(const Variant& a, const Variant& b);

inline const Variant Null = Variant::Null();
inline const Variant Unassigned = Variant();

}  // namespace vcl
