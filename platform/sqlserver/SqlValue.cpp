/*
 * Turns boundary values into text, compares them, and copies a view of the current row into a
 * value that owns its data.
 */
#include "platform/sqlserver/SqlValue.h"

#include <charconv>

namespace sqlserver {

std::string TValue::ToText() const
{
    switch (kind_) {
    case TValueKind::Null: return {};
    case TValueKind::Integer: return std::to_string(integer_);
    case TValueKind::Float: {
        char buffer[32];
        // to_chars writes the shortest digits that read back as the same double and adds no
        // terminator, so result.ptr marks the end.
        auto result = std::to_chars(buffer, buffer + sizeof buffer, float_);
        return std::string(buffer, result.ptr);
    }
    case TValueKind::Decimal: return decimal_.ToString();
    default: return bytes_;
    }
}

bool TValue::operator==(const TValue& other) const
{
    // Kinds are never converted: integer 1 differs from float 1.0.
    if (kind_ != other.kind_) return false;
    switch (kind_) {
    case TValueKind::Null: return true;
    case TValueKind::Integer: return integer_ == other.integer_;
    case TValueKind::Float: return float_ == other.float_;
    // Equal amounts at different scales, such as 1.5 and 1.50, count as different.
    case TValueKind::Decimal: return vcl::TDecimal::Compare(decimal_, other.decimal_) == 0 && decimal_.Scale == other.decimal_.Scale;
    default: return bytes_ == other.bytes_;
    }
}

TValue TValueView::ToValue() const
{
    switch (kind) {
    case TValueKind::Integer: return TValue::Integer(integer);
    case TValueKind::Float: return TValue::Float(real);
    // The copied bytes let the value outlive the cursor's next move.
    case TValueKind::Text: return TValue::Text(std::string(bytes));
    case TValueKind::Blob: return TValue::Blob(std::string(bytes));
    case TValueKind::Decimal: return TValue::Decimal(decimal);
    default: return TValue::Null();
    }
}

}  // namespace sqlserver
