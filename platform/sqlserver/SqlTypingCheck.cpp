// The typer's last pass, over the whole typed tree: every value of a known type in it is read
// by a rule that knows its type (an operator, a function, a clause or a store the typer types
// and rewrites, which says so by taking the node), or the statement is refused. A form that no
// rule takes, whatever it is, never reaches the engine to be computed by SQLite's meanings: the
// rule is this one loop, not a list of the forms it has met. Values of no known type (a
// parameter bound without one) take the type of what they meet.
#include "platform/sqlserver/SqlTyper.h"

namespace sqlserver::typing {

bool TTyper::onDeferred(int n, std::vector<int8_t>& known) const
{
    int8_t& state = known[static_cast<size_t>(n)];
    if (state < 0) {
        state = 0;  // a node met again on its own path counts as none
        bool any = nodes_[static_cast<size_t>(n)].deferred;
        for (int k : nodes_[static_cast<size_t>(n)].kids) any = any || (k >= 0 && onDeferred(k, known));
        state = any ? 1 : 0;
    }
    return state == 1;
}

void TTyper::check()
{
    // Of a statement read past names not there yet (DeferNames), what is refused of a value
    // built on one of them depends on its type: it is settled when the statement runs.
    std::vector<int8_t> known(deferNames_ ? nodes_.size() : 0, -1);
    auto waits = [&](int n) { return deferNames_ && n >= 0 && onDeferred(n, known); };
    // What a rule refused as it typed a node, the first one it met.
    for (size_t n = 0; n < nodes_.size(); ++n)
        if (nodes_[n].refusal >= 0 && !waits(static_cast<int>(n)))
            throw ESqlError(refusals_[static_cast<size_t>(nodes_[n].refusal)]);
    if (statementRefusal_ >= 0) throw ESqlError(refusals_[static_cast<size_t>(statementRefusal_)]);
    for (size_t n = 0; n < nodes_.size(); ++n) {
        const TExpr& e = nodes_[n];
        if (waits(static_cast<int>(n))) continue;
        // A condition is no value in T-SQL: where a rule reads a value, SQL Server's parser stops
        // at the condition's operator.
        if (e.boolean && e.use == TExpr::Taken && !internal_) {
            const uint32_t at = !e.kids.empty() && nodes_[static_cast<size_t>(e.kids[0])].first == e.first &&
                                        nodes_[static_cast<size_t>(e.kids[0])].last < e.last
                                    ? nodes_[static_cast<size_t>(e.kids[0])].last
                                    : e.first;
            refuseNow(TRefusal::Syntax, {text(at)});
        }
        // A condition is a condition's form, as in T-SQL; a value of a known type is taken by a rule.
        const bool typed = e.type.kind != TSqlKind::Unknown && e.type.kind != TSqlKind::Null && e.kind != TExpr::Select;
        if ((e.use == TExpr::Condition && !e.boolean) || (typed && e.use != TExpr::Taken && !e.boolean)) {
            int parent = -1;
            for (size_t p = 0; p < nodes_.size() && parent < 0; ++p)
                for (int k : nodes_[p].kids)
                    if (k == static_cast<int>(n)) parent = static_cast<int>(p);
            if (waits(parent)) continue;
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
                refuseNow(TRefusal::CompoundExact,
                          {std::to_string(c + 1), source(nodes_[static_cast<size_t>(select)].first,
                                                         nodes_[static_cast<size_t>(select)].last)});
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
        refuseNow(TRefusal::NotCondition, {text(near)});
    }
    if (parent >= 0) {
        const TExpr& p = nodes_[static_cast<size_t>(parent)];
        if (p.op && std::string_view(p.op) == "COLLATE") refuseNow(TRefusal::CollateType, {type});
        if (p.op) refuseNow(TRefusal::OperandType, {type, "'" + std::string(p.op) + "'"});
        if (p.kind == TExpr::Other && !p.name.empty()) {
            size_t position = 0;
            while (position < p.kids.size() && p.kids[position] != n) ++position;
            refuseNow(TRefusal::ArgumentType, {type, std::to_string(position + 1), p.name});
        }
    }
    refuseNow(TRefusal::NoRule, {type, source(e.first, e.last)});
}

}  // namespace sqlserver::typing
