#include "platform/sqlserver/ConnectionString.h"

#include "platform/core/SysUtils.h"
#include "platform/sqlserver/SqlError.h"

namespace sqlserver {

TConnectionString::TConnectionString(std::string_view text)
{
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        // Key: up to a single "="; "==" is a literal "=".
        std::string key;
        bool sawEquals = false;
        while (i < n) {
            char c = text[i];
            if (c == '=') {
                if (i + 1 < n && text[i + 1] == '=') {
                    key += '=';
                    i += 2;
                    continue;
                }
                sawEquals = true;
                ++i;
                break;
            }
            if (c == ';') break;
            key += c;
            ++i;
        }
        key = vcl::Trim(key);
        if (!sawEquals) {
            if (!key.empty()) throw ESqlError(texts::BadConnectionString);
            ++i;  // an empty pair between two ";"
            continue;
        }
        // Value: quoted or up to the next ";".
        while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
        std::string value;
        if (i < n && (text[i] == '"' || text[i] == '\'')) {
            const char quote = text[i++];
            bool closed = false;
            while (i < n) {
                if (text[i] == quote) {
                    if (i + 1 < n && text[i + 1] == quote) {
                        value += quote;
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                value += text[i++];
            }
            if (!closed) throw ESqlError(texts::BadConnectionString);
            while (i < n && text[i] != ';') {
                if (text[i] != ' ' && text[i] != '\t')
                    throw ESqlError(texts::BadConnectionString);
                ++i;
            }
        } else {
            while (i < n && text[i] != ';') value += text[i++];
            value = vcl::Trim(value);
        }
        if (i < n) ++i;  // the ";"
        if (key.empty()) continue;
        for (auto it = pairs_.begin(); it != pairs_.end(); ++it) {
            if (vcl::SameText(it->first, key)) {
                pairs_.erase(it);
                break;
            }
        }
        pairs_.emplace_back(std::move(key), std::move(value));
    }
}

std::string TConnectionString::Value(std::initializer_list<std::string_view> keys) const
{
    for (std::string_view key : keys)
        for (const auto& [k, v] : pairs_)
            if (vcl::SameText(k, key)) return v;
    return {};
}

bool TConnectionString::Has(std::string_view key) const
{
    for (const auto& pair : pairs_)
        if (vcl::SameText(pair.first, key)) return true;
    return false;
}

std::string QuoteConnectionValue(std::string_view value)
{
    const bool needs = value.find_first_of(";\"'") != std::string_view::npos ||
                       (!value.empty() && (value.front() == ' ' || value.back() == ' '));
    if (!needs) return std::string(value);
    std::string out = "\"";
    for (char c : value) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

}  // namespace sqlserver
