// Values that cross the engine's boundary: parameters going in, column values coming out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/Decimal.h"

namespace sqlserver {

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

    // The value as text the way the engine converts it (integers, reals and exact numbers in
    // decimal, exact ones with every digit of their scale; null as ""). For output
    // parameters and messages.
    std::string ToText() const;

    bool operator==(const TValue& other) const;

private:
    TValueKind kind_ = TValueKind::Null;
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
