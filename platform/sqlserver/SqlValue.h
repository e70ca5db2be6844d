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
    uint8_t precision = 0;  // Decimal, Money (19), SmallMoney (10)
    uint8_t scale = 0;      // Decimal; 4 for money

    bool IsExact() const { return kind == TSqlKind::Money || kind == TSqlKind::SmallMoney || kind == TSqlKind::Decimal; }
    // A decimal kept in the 16-byte form.
    bool IsWide() const { return kind == TSqlKind::Decimal && precision > 18; }
    bool IsInteger() const
    {
        return kind == TSqlKind::Bit || kind == TSqlKind::TinyInt || kind == TSqlKind::SmallInt ||
               kind == TSqlKind::Int || kind == TSqlKind::BigInt;
    }
    static TSqlType Of(TSqlKind kind, int precision = 0, int scale = 0)
    {
        return TSqlType{kind, static_cast<uint8_t>(precision), static_cast<uint8_t>(scale)};
    }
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
