// Criteria filters: "Field op value" comparisons joined by AND, OR, NOT and parentheses.
// Texts compare without regard to ASCII case, as ADO's client cursor compares them.
#include <cctype>

#include "platform/db/RowStore.h"

namespace vcl {

namespace {

// Turns a criteria text into a tree of conditions and tests single rows against it. The lexer
// hands out one token at a time; the parser keeps a single token of lookahead, resolves column
// names against the store and converts literals to the kind of value their column holds. The
// finished tree goes into a filter object, which walks it for a row whenever it is asked. Columns
// are kept as indexes, so a filter fits only stores whose columns have the order they had at
// parsing. Syntax errors raise while parsing, before a filter exists.
enum class Op { Eq, Ne, Lt, Le, Gt, Ge, Like };

// And and Or use both children, Not uses left alone, and Compare has no children but a column, an
// operator and a literal.
struct Node {
    enum class Kind { And, Or, Not, Compare } kind = Kind::Compare;
    std::unique_ptr<Node> left, right;
    int column = -1;
    Op op = Op::Eq;
    Variant literal;
    std::string pattern;  // LIKE, upper-cased
};

// The text comes without its delimiters: quotes, hashes and brackets are already gone, and only
// the type tells 'a' from [a].
struct Token {
    enum class Type { End, Name, Text, Date, Number, Operator, LParen, RParen } type = Type::End;
    std::string text;
};

// Being noreturn, it can end a branch of a function that must give a value.
[[noreturn]] void bad() { RaiseEngineError(kErrArguments, kHrArguments); }

class Lexer {
public:
    explicit Lexer(std::string_view s) : s_(s) {}

    // The first character decides the kind of token. At the end of the text it gives End however
    // often it is called, so the parser needs no end check of its own.
    Token next()
    {
        while (pos_ < s_.size() && static_cast<unsigned char>(s_[pos_]) <= ' ') ++pos_;
        Token t;
        if (pos_ >= s_.size()) return t;
        const char c = s_[pos_];
        if (c == '(') {
            ++pos_;
            t.type = Token::Type::LParen;
        } else if (c == ')') {
            ++pos_;
            t.type = Token::Type::RParen;
        } else if (c == '\'' || c == '"') {
            t.type = Token::Type::Text;
            ++pos_;
            for (;;) {
                if (pos_ >= s_.size()) bad();
                // A doubled quote stands for one quote character and a lone one ends the text:
                // 'it''s' gives it's. The other kind of quote needs no doubling.
                if (s_[pos_] == c) {
                    if (pos_ + 1 < s_.size() && s_[pos_ + 1] == c) {
                        t.text += c;
                        pos_ += 2;
                        continue;
                    }
                    ++pos_;
                    break;
                }
                t.text += s_[pos_++];
            }
        } else if (c == '#') {
            t.type = Token::Type::Date;
            const size_t end = s_.find('#', pos_ + 1);
            if (end == std::string_view::npos) bad();
            t.text = std::string(s_.substr(pos_ + 1, end - pos_ - 1));
            pos_ = end + 1;
        } else if (c == '[') {
            t.type = Token::Type::Name;
            // Brackets let a name hold blanks and operator characters, as in [Unit Price].
            const size_t end = s_.find(']', pos_ + 1);
            if (end == std::string_view::npos) bad();
            t.text = std::string(s_.substr(pos_ + 1, end - pos_ - 1));
            pos_ = end + 1;
        } else if (c == '<' || c == '>' || c == '=' || c == '!') {
            t.type = Token::Type::Operator;
            t.text += c;
            ++pos_;
            // Joins two-character operators: "<=" and "<>" become one token. "==" is joined as
            // well and then refused by parseComparison().
            if (pos_ < s_.size() && (s_[pos_] == '=' || (c == '<' && s_[pos_] == '>'))) t.text += s_[pos_++];
        } else if ((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.') {
            // A sign belongs to the number, so "Qty > -2" ends in the token "-2". Only the
            // characters are checked here; whether they form a number shows in literal().
            t.type = Token::Type::Number;
            t.text += s_[pos_++];
            while (pos_ < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '.' ||
                                        s_[pos_] == 'e' || s_[pos_] == 'E'))
                t.text += s_[pos_++];
        } else {
            t.type = Token::Type::Name;
            // Takes at least one character, because the branches above have handled every
            // character that would stop the loop at once. AND, OR, NOT and the like also come out
            // as names.
            while (pos_ < s_.size()) {
                const unsigned char ch = static_cast<unsigned char>(s_[pos_]);
                if (ch <= ' ' || ch == '(' || ch == ')' || ch == '=' || ch == '<' || ch == '>' || ch == '!' ||
                    ch == '\'' || ch == '"')
                    break;
                t.text += s_[pos_++];
            }
        }
        return t;
    }

private:
    std::string_view s_;
    size_t pos_ = 0;
};

// Recursive descent with one method per level of binding: OR binds loosest, then AND, then NOT and
// parentheses. Each parse method starts with tok_ on its first token and leaves it on the token
// after its part.
class Parser {
public:
    Parser(std::string_view text, const RowStore& store) : lexer_(text), store_(store) { advance(); }

    std::unique_ptr<Node> parse()
    {
        auto node = parseOr();
        // Anything left after a full expression is an error, as in "A = 1 B". An empty text fails
        // earlier, as a comparison must begin with a name.
        if (tok_.type != Token::Type::End) bad();
        return node;
    }

private:
    void advance() { tok_ = lexer_.next(); }
    bool keyword(const char* word) const { return tok_.type == Token::Type::Name && SameText(tok_.text, word); }

    std::unique_ptr<Node> parseOr()
    {
        auto left = parseAnd();
        // Chains lean to the left: A OR B OR C becomes (A OR B) OR C.
        while (keyword("OR")) {
            advance();
            auto node = std::make_unique<Node>();
            node->kind = Node::Kind::Or;
            node->left = std::move(left);
            node->right = parseAnd();
            left = std::move(node);
        }
        return left;
    }

    std::unique_ptr<Node> parseAnd()
    {
        auto left = parseFactor();
        // Since parseOr() gets its operands from here, "A = 1 OR B = 2 AND C = 3" groups as A = 1
        // OR (B = 2 AND C = 3).
        while (keyword("AND")) {
            advance();
            auto node = std::make_unique<Node>();
            node->kind = Node::Kind::And;
            node->left = std::move(left);
            node->right = parseFactor();
            left = std::move(node);
        }
        return left;
    }

    std::unique_ptr<Node> parseFactor()
    {
        if (keyword("NOT")) {
            advance();
            auto node = std::make_unique<Node>();
            node->kind = Node::Kind::Not;
            // NOT takes just the next factor: "NOT A = 1 AND B = 2" means (NOT A = 1) AND B = 2.
            node->left = parseFactor();
            return node;
        }
        if (tok_.type == Token::Type::LParen) {
            advance();
            auto node = parseOr();
            if (tok_.type != Token::Type::RParen) bad();
            advance();
            return node;
        }
        return parseComparison();
    }

    std::unique_ptr<Node> parseComparison()
    {
        if (tok_.type != Token::Type::Name) bad();
        auto node = std::make_unique<Node>();
        node->column = -1;
        const auto& columns = store_.Columns();
        // The loop runs to the end, so of several columns with a matching name the last one
        // counts.
        for (size_t i = 0; i < columns.size(); ++i)
            if (SameText(columns[i].Name, tok_.text)) node->column = static_cast<int>(i);
        if (node->column < 0) bad();
        advance();
        if (keyword("LIKE")) {
            node->op = Op::Like;
        } else if (keyword("IS")) {
            // "IS NULL" / "IS NOT NULL"
            advance();
            node->op = Op::Eq;
            if (keyword("NOT")) {
                node->op = Op::Ne;
                advance();
            }
            if (!keyword("NULL")) bad();
            advance();
            node->literal = Variant::Null();
            // Returns before the common end below, which would ask for a literal although NULL has
            // already been passed.
            return node;
        } else if (tok_.type == Token::Type::Operator) {
            // A reference into tok_, so it must not be read after the next advance().
            const std::string& o = tok_.text;
            if (o == "=")
                node->op = Op::Eq;
            else if (o == "<>" || o == "!=")
                node->op = Op::Ne;
            else if (o == "<")
                node->op = Op::Lt;
            else if (o == "<=")
                node->op = Op::Le;
            else if (o == ">")
                node->op = Op::Gt;
            else if (o == ">=")
                node->op = Op::Ge;
            else
                bad();
        } else {
            bad();
        }
        advance();
        // literal() reads tok_ without moving on, hence the advance() that follows it.
        node->literal = literal(node->column);
        if (node->op == Op::Like) {
            if (node->literal.IsNull()) bad();
            // Upper-cased once here; evaluate() then has to convert just the row's value.
            node->pattern = UpperCase(VarToStr(node->literal));
        }
        advance();
        return node;
    }

    // Converts the current token by the column's slot, so that no row test has to convert it
    // again: both 2 and '2' become a double for an integer column. Bare words other than NULL,
    // TRUE and FALSE are refused.
    Variant literal(int column)
    {
        const TFieldType type = store_.Columns()[static_cast<size_t>(column)].DataType;
        const RowStore::Slot slot = RowStore::SlotFor(type);
        try {
            switch (tok_.type) {
            case Token::Type::Name:
                if (SameText(tok_.text, "NULL")) return Variant::Null();
                if (SameText(tok_.text, "TRUE")) return Variant(true);
                if (SameText(tok_.text, "FALSE")) return Variant(false);
                bad();
            case Token::Type::Date:
                return Variant(StrToDateTime(tok_.text));
            case Token::Type::Number:
            case Token::Type::Text: {
                const Variant text(tok_.text);
                switch (slot) {
                case RowStore::Slot::Boolean:
                    return Variant(text.ToBoolean());
                case RowStore::Slot::Int32:
                case RowStore::Slot::Int64:
                case RowStore::Slot::Double:
                    return Variant(text.ToDouble());
                case RowStore::Slot::Currency:
                    return Variant(text.ToCurrency());
                case RowStore::Slot::Bcd:
                    return Variant(text.ToBcd());
                case RowStore::Slot::Date:
                    return Variant(text.ToDateTime());
                default:
                    return text;
                }
            }
            default:
                bad();
            }
        } catch (const EOleException&) {
            throw;
        } catch (const Exception&) {
            // A text that does not convert, such as 'abc' for a numeric column, is reported like a
            // syntax error.
            bad();
        }
    }

    Lexer lexer_;
    const RowStore& store_;
    Token tok_;
};

// '*' and '%' match any run of characters; both texts upper-cased.
bool likeMatch(std::string_view text, std::string_view pattern)
{
    // star is the latest wildcard and mark the text position up to which it has matched. On a
    // mismatch the wildcard takes one more character and matching resumes behind it: for "ABAC"
    // and "*AC" the first A fails at B, then mark moves on to 2 and "AC" fits.
    size_t t = 0, p = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '*' || pattern[p] == '%')) {
            star = p++;
            mark = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && (pattern[p] == '*' || pattern[p] == '%')) ++p;
    // Pattern characters still left here mean that the text ended too early.
    return p == pattern.size();
}

// Works with true and false only: a null value fails an ordinary comparison, and NOT turns that
// into true, so NOT (Qty > 2) accepts a row whose Qty is null.
bool evaluate(const Node& n, const RowStore& store, RowId row)
{
    switch (n.kind) {
    case Node::Kind::And:
        return evaluate(*n.left, store, row) && evaluate(*n.right, store, row);
    case Node::Kind::Or:
        return evaluate(*n.left, store, row) || evaluate(*n.right, store, row);
    case Node::Kind::Not:
        return !evaluate(*n.left, store, row);
    case Node::Kind::Compare:
        break;
    }
    const bool isNull = store.IsNull(row, n.column);
    // Against a Null literal, = and <> ask whether the value is null; the other operators give
    // false. This must come before the next line, which drops null values.
    if (n.literal.IsNull()) return n.op == Op::Eq ? isNull : (n.op == Op::Ne ? !isNull : false);
    if (isNull) return false;
    const RowStore::Slot slot = store.SlotOf(n.column);
    int c;
    if (slot == RowStore::Slot::Text || slot == RowStore::Slot::Binary || slot == RowStore::Slot::VariantValue) {
        const std::string value = store.Get(row, n.column).ToString();
        if (n.op == Op::Like) return likeMatch(UpperCase(value), n.pattern);
        c = CompareText(value, n.literal.ToString());
    } else {
        if (n.op == Op::Like) return likeMatch(UpperCase(store.Get(row, n.column).ToString()), n.pattern);
        const TVariantRelationship r = VarCompareValue(store.Get(row, n.column), n.literal);
        // 2 stands for values that have no order between them: <> accepts it and the other
        // operators do not.
        c = r == vrLessThan ? -1 : (r == vrGreaterThan ? 1 : (r == vrEqual ? 0 : 2));
    }
    switch (n.op) {
    case Op::Eq:
        return c == 0;
    case Op::Ne:
        return c != 0;
    case Op::Lt:
        return c == -1;
    case Op::Le:
        return c == -1 || c == 0;
    case Op::Gt:
        return c == 1;
    case Op::Ge:
        return c == 1 || c == 0;
    default:
        return false;
    }
}

class CriteriaFilter : public RowFilter {
public:
    explicit CriteriaFilter(std::unique_ptr<Node> root) : root_(std::move(root)) {}
    bool Matches(const RowStore& store, RowId row) const override { return evaluate(*root_, store, row); }

private:
    std::unique_ptr<Node> root_;
};

}  // namespace

// The parser views the criteria text just during this call; the filter takes over the tree.
std::shared_ptr<RowFilter> RowFilter::Parse(std::string_view criteria, const RowStore& store)
{
    Parser parser(criteria, store);
    return std::make_shared<CriteriaFilter>(parser.parse());
}

}  // namespace vcl
