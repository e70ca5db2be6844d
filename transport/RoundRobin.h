// A round of turns in two levels: groups (a peer address) take turns, and within a group its
// members (a connection, a client) take turns. The worker pool's rounds and the catalogue
// queue's turns are this one type.
//
// A turn goes to one member: Take gives the first member of the first group (or of a group
// the caller names) and takes it off the round; that group goes to the back of the round,
// behind every other group, and its other members keep their order. A member taken off the
// round takes no further turn until it is added again; added, it goes to the back of its
// group's turns, and its group, when it had no member listed, to the back of the round. A
// group emptied of members (its last member taken or removed) leaves the round at once and
// keeps no place: added again, it goes to the back, as a group never seen.
//
// So, the groups listed being G1..Gn in order, turns go G1's first member, G2's first, ...,
// Gn's first, then G1's second (or its first again, when it was added back meanwhile), and so
// on: a group with many members delays each other group by one turn a round, not by one turn
// a member.
//
// Intrusive: members embed a TRoundLinks and groups are TRoundGroup records of their owner,
// so adding, removing and taking a turn allocate nothing and cost the same however many are
// listed. A listed member and a group with a member listed must not move or end; the round
// does not own them. A member is in at most one round at a time; a group belongs to one round.
//
// Threads: none of its own; its owner's lock guards it, its groups and its members' links.
#pragma once

#include <cassert>

template <typename Member>
class TRoundGroup;
template <typename Member, auto Links>
class TRoundRobin;

// A member's place among its group's turns.
template <typename Member>
class TRoundLinks {
public:
    TRoundLinks() = default;
    TRoundLinks(const TRoundLinks&) = delete;
    TRoundLinks& operator=(const TRoundLinks&) = delete;
    bool Listed() const { return group_ != nullptr; }

private:
    template <typename, auto>
    friend class TRoundRobin;
    Member* previous_ = nullptr;
    Member* next_ = nullptr;
    TRoundGroup<Member>* group_ = nullptr;
};

// A group's members listed in the round, in the order of their turns, and the group's place
// in the round; listed while it has a member listed.
template <typename Member>
class TRoundGroup {
public:
    TRoundGroup() = default;
    TRoundGroup(const TRoundGroup&) = delete;
    TRoundGroup& operator=(const TRoundGroup&) = delete;
    bool Listed() const { return first_ != nullptr; }

private:
    template <typename, auto>
    friend class TRoundRobin;
    Member* first_ = nullptr;
    Member* last_ = nullptr;
    TRoundGroup* previous_ = nullptr;
    TRoundGroup* next_ = nullptr;
};

// Links: the member's TRoundLinks<Member> (a pointer to data member, &Member::turn).
template <typename Member, auto Links>
class TRoundRobin {
public:
    using TGroup = TRoundGroup<Member>;

    TRoundRobin() = default;
    TRoundRobin(const TRoundRobin&) = delete;
    TRoundRobin& operator=(const TRoundRobin&) = delete;

    bool Empty() const { return first_ == nullptr; }
    // The group whose turn it is. Not when Empty.
    TGroup& First() { return *first_; }

    // Lists the member at the back of the group's turns, and the group at the back of the
    // round when it had no member listed. A member listed already keeps its place (in the
    // group it was listed in): false.
    bool Add(Member& member, TGroup& group)
    {
        TRoundLinks<Member>& links = member.*Links;
        if (links.group_) return false;
        links.group_ = &group;
        links.previous_ = group.last_;
        links.next_ = nullptr;
        (group.last_ ? (group.last_->*Links).next_ : group.first_) = &member;
        group.last_ = &member;
        if (!links.previous_) append(group);
        return true;
    }

    // Takes the member off the round; its group leaves the round when it has no member left.
    // False when it was not listed.
    bool Remove(Member& member)
    {
        TRoundLinks<Member>& links = member.*Links;
        TGroup* group = links.group_;
        if (!group) return false;
        (links.previous_ ? (links.previous_->*Links).next_ : group->first_) = links.next_;
        (links.next_ ? (links.next_->*Links).previous_ : group->last_) = links.previous_;
        links.previous_ = links.next_ = nullptr;
        links.group_ = nullptr;
        if (!group->first_) detach(*group);
        return true;
    }

    // The turn of the group whose turn it is. Not when Empty.
    Member& Take() { return Take(*first_); }
    // The turn of that group, whatever its place: its first member, taken off the round; the
    // group goes to the back of the round, or leaves it when it has no member left. The group
    // must be listed in this round.
    Member& Take(TGroup& group)
    {
        assert(group.Listed());
        Member& member = *group.first_;
        Remove(member);
        if (group.Listed() && last_ != &group) {
            detach(group);
            append(group);
        }
        return member;
    }

    // Forgets every group and member at once, touching none of them: for when their records
    // are gone together.
    void Clear() { first_ = last_ = nullptr; }

private:
    void append(TGroup& group)
    {
        group.previous_ = last_;
        group.next_ = nullptr;
        (last_ ? last_->next_ : first_) = &group;
        last_ = &group;
    }
    void detach(TGroup& group)
    {
        (group.previous_ ? group.previous_->next_ : first_) = group.next_;
        (group.next_ ? group.next_->previous_ : last_) = group.previous_;
        group.previous_ = group.next_ = nullptr;
    }

    TGroup* first_ = nullptr;
    TGroup* last_ = nullptr;
};
