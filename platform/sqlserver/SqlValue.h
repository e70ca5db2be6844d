// Values that cross the engine's boundary: parameters going in, column values coming out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/Decimal.h"

namespace sqlserver {

// SQL Server's types as the engine computes with them: the declared type of a column, the
// type the typer gives an expression (SqlTyping.h), and the type a parameter's request
// declares for it.
enum class TSqlKind : uint8_t {
    Unknown,  // not known (a parameter, an untyped column, an unknown function)
    Null,     // the NULL literal
    Bit,
    TinyInt,
    SmallInt,
    Int,
    BigInt,
    SmallMoney,
    Money,
    Decimal,  // decimal(p, s) and numeric(p, s)
    Float,
    Text,
    Date,
    Blob,
};

struct TSqlType {
    TSqlKind kind = TSqlKind::Unknown;
    // Decimal: its precision; Money 19, SmallMoney 10; Float: 53 (float) or 24 (real), 0 read as
    // 53; Date: 23 (datetime) or 16 (smalldatetime), 0 read as datetime.
    uint8_t precision = 0;
    uint8_t scale = 0;  // Decimal; 4 for money; 3 for datetime
    // Text: kUnicode (nchar, nvarchar, ntext), kFixed (char, nchar: padded with blanks to their
    // length); Blob: kFixed (binary). kLong: the old large types (text, ntext, image).
    uint8_t flags = 0;
    // Text and Blob: the declared length, in bytes for char, varchar and the binaries, in
    // UTF-16 units for nchar and nvarchar; kMax for (max), text, ntext and image; 0 when no
    // length is known (an expression the typer does not size, a column of another writer).
    int32_t length = 0;

    static constexpr uint8_t kUnicode = 1, kFixed = 2, kLong = 4;
    static constexpr int32_t kMax = -1;

    bool IsExact() const { return kind == TSqlKind::Money || kind == TSqlKind::SmallMoney || kind == TSqlKind::Decimal; }
    // A decimal kept in the 16-byte form.
    bool IsWide() const { return kind == TSqlKind::Decimal && precision > 18; }
    bool IsInteger() const
    {
        return kind == TSqlKind::Bit || kind == TSqlKind::TinyInt || kind == TSqlKind::SmallInt ||
               kind == TSqlKind::Int || kind == TSqlKind::BigInt;
    }
    bool IsReal() const { return kind == TSqlKind::Float && precision == 24; }
    bool IsSmallDateTime() const { return kind == TSqlKind::Date && precision == 16; }
    bool IsUnicode() const { return (flags & kUnicode) != 0; }
    bool IsFixed() const { return (flags & kFixed) != 0; }
    bool IsLong() const { return (flags & kLong) != 0; }
    // The same type, length and flags included.
    bool operator==(const TSqlType& other) const
    {
        return kind == other.kind && precision == other.precision && scale == other.scale && flags == other.flags &&
               length == other.length;
    }
    static TSqlType Of(TSqlKind kind, int precision = 0, int scale = 0)
    {
        return TSqlType{kind, static_cast<uint8_t>(precision), static_cast<uint8_t>(scale), 0, 0};
    }
    // char, varchar, nchar, nvarchar (flags kUnicode, kFixed) of a length (kMax for max).
    static TSqlType Text(int32_t length, uint8_t textFlags = 0)
    {
        return TSqlType{TSqlKind::Text, 0, 0, textFlags, length};
    }
    static TSqlType Real() { return Of(TSqlKind::Float, 24); }
    static TSqlType DateTime() { return Of(TSqlKind::Date, 23, 3); }
    static TSqlType SmallDateTime() { return Of(TSqlKind::Date, 16, 0); }
};

// The kinds of values at the engine's boundary. Dates are text "yyyy-mm-dd hh:nn:ss";
// booleans are integers 0 and 1; money and decimals are exact (Decimal: money at scale 4).
enum class TValueKind : uint8_t { Null, Integer, Float, Text, Blob, Decimal };

// An owned value. Text is UTF-8; a blob holds raw bytes.
class TValue {
public:
    TValue() = default;

    static TValue Null() { return {}; }
    static TValue Integer(int64_t value)
    {
        TValue v;
        v.kind_ = TValueKind::Integer;
        v.integer_ = value;
        return v;
    }
    static TValue Float(double value)
    {
        TValue v;
        v.kind_ = TValueKind::Float;
        v.float_ = value;
        return v;
    }
    static TValue Text(std::string value)
    {
        TValue v;
        v.kind_ = TValueKind::Text;
        v.bytes_ = std::move(value);
        return v;
    }
    static TValue Blob(std::string bytes)
    {
        TValue v;
        v.kind_ = TValueKind::Blob;
        v.bytes_ = std::move(bytes);
        return v;
    }
    static TValue Decimal(vcl::TDecimal value)
    {
        TValue v;
        v.kind_ = TValueKind::Decimal;
        v.decimal_ = value;
        return v;
    }

    TValueKind Kind() const { return kind_; }
    bool IsNull() const { return kind_ == TValueKind::Null; }
    // The accessors read the member of the value's own kind; the others give 0 or "".
    int64_t AsInteger() const { return kind_ == TValueKind::Integer ? integer_ : 0; }
    double AsFloat() const { return kind_ == TValueKind::Float ? float_ : 0.0; }
    const std::string& Bytes() const { return bytes_; }
    vcl::TDecimal AsDecimal() const { return kind_ == TValueKind::Decimal ? decimal_ : vcl::TDecimal{}; }

    // The type a parameter's request declares for the value (an ADO parameter's DataType), or
    // that a conversion gave it; Unknown when none: such a value takes its type from where it
    // is used, as SQL Server converts a varchar where it meets a number. The engine brings a
    // parameter to its declared type before the statement runs (ConvertToType) and the typer
    // computes with that type. Not part of the value's equality.
    TSqlType Type() const { return type_; }
    TValue& SetType(TSqlType type)
    {
        type_ = type;
        return *this;
    }

    // The value as text the way the engine converts it (integers, reals and exact numbers in
    // decimal, exact ones with every digit of their scale; null as ""). For output
    // parameters and messages.
    std::string ToText() const;

    bool operator==(const TValue& other) const;

private:
    TValueKind kind_ = TValueKind::Null;
    TSqlType type_;
    int64_t integer_ = 0;
    double float_ = 0.0;
    vcl::TDecimal decimal_;
    std::string bytes_;
};

// A value read in place from the current row; text and blob views stay valid until the
// cursor moves. Reading a row through views copies nothing.
struct TValueView {
    TValueKind kind = TValueKind::Null;
    int64_t integer = 0;
    double real = 0.0;
    vcl::TDecimal decimal;
    std::string_view bytes;

    TValue ToValue() const;
};

}  // namespace sqlserver
