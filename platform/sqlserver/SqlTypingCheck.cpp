// The typer's last pass, over the whole typed tree: every money, smallmoney or decimal value in
// it is read by a rule that knows such a value (an operator, a function, a clause or a store the
// typer types and rewrites, which says so by taking the node), or the statement is refused. A
// form that no rule takes, whatever it is, never receives a stored count: the rule that guards
// exact values is this one loop, not a list of the forms it has met.
#include "platform/sqlserver/SqlTyper.h"

namespace sqlserver::typing {

void TTyper::check()
{
    for (size_t n = 0; n < nodes_.size(); ++n) {
        const TExpr& e = nodes_[n];
        // A condition is a condition's form, as in T-SQL; an exact value is taken by a rule.
        if ((e.use == TExpr::Condition && !e.boolean) || (e.type.IsExact() && e.use != TExpr::Taken)) {
            int parent = -1;
            for (size_t p = 0; p < nodes_.size() && parent < 0; ++p)
                for (int k : nodes_[p].kids)
                    if (k == static_cast<int>(n)) parent = static_cast<int>(p);
            refuseUse(static_cast<int>(n), parent);
        }
    }
    // The cores of a compound give one column: where exact values meet in it, every core's is of
    // the one type the compound has (a "*" of another type cannot be brought to it).
    for (const auto& [select, cores] : compounds_) {
        size_t columns = 0;
        for (const std::vector<TSqlType>& core : cores) columns = std::max(columns, core.size());
        for (size_t c = 0; c < columns; ++c) {
            bool exact = false, same = true;
            for (const std::vector<TSqlType>& core : cores) {
                const TSqlType a = core.size() > c ? core[c] : TSqlType{};
                const TSqlType b = cores.front().size() > c ? cores.front()[c] : TSqlType{};
                exact = exact || a.IsExact();
                same = same && a.kind == b.kind && a.precision == b.precision && a.scale == b.scale;
            }
            if (exact && !same)
                throw ESqlError("The local server cannot bring column " + std::to_string(c + 1) + " of '" +
                                source(nodes_[static_cast<size_t>(select)].first, nodes_[static_cast<size_t>(select)].last) +
                                "' to one type exactly: name the columns of each part instead of '*'.");
        }
    }
}

void TTyper::refuseUse(int n, int parent) const
{
    const TExpr& e = nodes_[static_cast<size_t>(n)];
    const std::string type = TypeWord(e.type);
    if (e.use == TExpr::Condition) {
        // SQL Server names the token after the value, or its last when nothing follows.
        const uint32_t near = e.last < size() && t_[e.last].kind != TTokenKind::Semicolon ? e.last : e.last - 1;
        throw ESqlError("An expression of non-boolean type specified in a context where a condition is expected, near '" +
                        std::string(text(near)) + "'.");
    }
    if (parent >= 0) {
        const TExpr& p = nodes_[static_cast<size_t>(parent)];
        if (p.op && std::string_view(p.op) == "COLLATE")
            throw ESqlError("Expression type " + type + " is invalid for COLLATE clause.");
        if (p.op) throw ESqlError("Operand data type " + type + " is invalid for '" + p.op + "' operator.");
        if (p.kind == TExpr::Other && !p.name.empty()) {
            size_t position = 0;
            while (position < p.kids.size() && p.kids[position] != n) ++position;
            throw ESqlError("Argument data type " + type + " is invalid for argument " + std::to_string(position + 1) +
                            " of " + p.name + " function.");
        }
    }
    throw ESqlError("The local server has no rule that computes the " + type + " value '" + source(e.first, e.last) +
                    "' exactly where this statement uses it.");
}

}  // namespace sqlserver::typing
