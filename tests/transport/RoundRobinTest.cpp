// The round of turns that the worker pool and the catalogue queue share: groups take turns,
// then the members of a group, and a group keeps no place once emptied.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "transport/RoundRobin.h"

namespace {

struct TMember {
    std::string name;
    TRoundLinks<TMember> turn;
};
using TRound = TRoundRobin<TMember, &TMember::turn>;

// A member is named by its group's letter and a number ("a1" is in group a). Steps: "+a1" adds
// it and "=a1" adds it while listed (refused); "-a1" removes it and "~a1" removes it while not
// listed (refused); "T" takes the next turn and "Tb" group b's turn, noting who took it. Then the
// round is taken turn by turn until empty, noted after a "|".
struct TCase {
    const char* what;
    std::vector<std::string> steps;
    const char* turns;
};

const TCase Cases[] = {
    {"groups take turns, then their members", {"+a1", "+a2", "+a3", "+b1", "+c1", "+c2"}, "| a1 b1 c1 a2 c2 a3"},
    {"a member taken and added again goes behind its group's others, the group behind the others",
     {"+a1", "+a2", "+b1", "T", "+a1"},
     "a1 | b1 a2 a1"},
    {"a member added each time it is taken keeps going round",
     {"+a1", "+b1", "+b2", "T", "+a1", "T", "+b1", "T", "+a1", "T", "+b2"},
     "a1 b1 a1 b2 | a1 b1 b2"},
    {"a member removed mid-round takes no turn", {"+a1", "+a2", "+a3", "+b1", "T", "-a2"}, "a1 | b1 a3"},
    {"the member whose turn is next can be removed", {"+a1", "+a2", "+b1", "-a1"}, "| a2 b1"},
    {"a group emptied and added again goes to the back", {"+a1", "+b1", "+c1", "-b1", "+b1"}, "| a1 c1 b1"},
    {"a group emptied by its turn keeps no place", {"+a1", "+b1", "+c1", "T", "T", "+a1", "+b1"}, "a1 b1 | c1 a1 b1"},
    {"adding a listed member changes nothing", {"+a1", "+a2", "+b1", "=a1", "=a2", "=b1"}, "| a1 b1 a2"},
    {"removing a member not listed changes nothing", {"+a1", "+b1", "~a2", "T", "~a1"}, "a1 | b1"},
    {"a group's turn out of order sends it to the back",
     {"+a1", "+a2", "+b1", "+b2", "+c1", "Tb"},
     "b1 | a1 c1 b2 a2"},
    {"the last group's turn out of order leaves the others in place",
     {"+a1", "+a2", "+b1", "+c1", "+c2", "Tc"},
     "c1 | a1 b1 c2 a2"},
};

TEST(RoundRobin, TurnsGoRoundTheGroupsThenTheirMembers)
{
    for (const TCase& test : Cases) {
        SCOPED_TRACE(test.what);
        std::map<std::string, TMember> members;
        std::map<char, TRoundGroup<TMember>> groups;
        const auto member = [&](const std::string& name) -> TMember& {
            TMember& m = members[name];
            m.name = name;
            return m;
        };
        TRound round;
        std::string turns;
        const auto note = [&](TMember& taken) {
            EXPECT_FALSE(taken.turn.Listed());
            turns += (turns.empty() ? "" : " ") + taken.name;
        };
        for (const std::string& step : test.steps) {
            SCOPED_TRACE(step);
            const std::string name = step.substr(1);
            switch (step[0]) {
            case '+':
            case '=':
                EXPECT_EQ(round.Add(member(name), groups[name[0]]), step[0] == '+');
                EXPECT_TRUE(member(name).turn.Listed());
                break;
            case '-':
            case '~':
                EXPECT_EQ(round.Remove(member(name)), step[0] == '-');
                EXPECT_FALSE(member(name).turn.Listed());
                break;
            case 'T':
                note(name.empty() ? round.Take() : round.Take(groups[name[0]]));
                break;
            default:
                FAIL() << "unknown step";
            }
        }
        turns += turns.empty() ? "|" : " |";
        for (size_t left = members.size(); !round.Empty() && left > 0; --left) note(round.Take());
        EXPECT_TRUE(round.Empty());
        for (const auto& [letter, group] : groups) EXPECT_FALSE(group.Listed()) << letter;
        EXPECT_EQ(turns, test.turns);
    }
}

}  // namespace
