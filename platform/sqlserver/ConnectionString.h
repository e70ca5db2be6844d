// ADO connection strings: "Provider=SQLOLEDB.1;User ID=sa;Initial Catalog=master;...".
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sqlserver {

// The parsed key=value pairs of a connection string, parsed as ADO parses them: pairs are
// separated by ";"; blanks around keys and values are dropped; a value may be enclosed in
// double or single quotes, inside which ";" is kept and the quote itself is written twice;
// "==" in a key stands for "=". Keys are found without regard to case and the last pair of
// a key wins. Empty pairs are skipped; a pair without "=" raises ESqlError.
class TConnectionString {
public:
    TConnectionString() = default;
    explicit TConnectionString(std::string_view text);

    // The value of the first of the given keys (synonyms) that is present; "" when none.
    std::string Value(std::initializer_list<std::string_view> keys) const;
    bool Has(std::string_view key) const;

    // The values the local server reads, each under its ADO keyword and usual synonyms.
    std::string Provider() const { return Value({"Provider"}); }
    std::string UserID() const { return Value({"User ID", "UID", "User"}); }
    std::string Password() const { return Value({"Password", "PWD"}); }
    std::string InitialCatalog() const { return Value({"Initial Catalog", "Database"}); }
    std::string DataSource() const { return Value({"Data Source", "Server", "Address", "Addr"}); }

    const std::vector<std::pair<std::string, std::string>>& Pairs() const { return pairs_; }

private:
    std::vector<std::pair<std::string, std::string>> pairs_;
};

// A value as it is to be written into a connection string, so that it reads back as itself
// and cannot add keys of its own: a value holding ";" or a quote, or starting or ending with
// a blank, is put in double quotes with every double quote inside doubled; any other value
// stays as it is.
std::string QuoteConnectionValue(std::string_view value);

}  // namespace sqlserver
