// A list threaded through its members: each member embeds a TListLinks per list it may be in,
// so listing, unlisting and taking the first allocate nothing and cost the same however many are
// listed, and a member that ends is unlisted without a search. A listed member must not move or
// end; the list does not own it. A member is in a given list at most once.
//
// Threads: none of its own; its owner's lock guards it and its members' links.
#pragma once

template <typename Member, auto Links>
class TIntrusiveList;

// A member's place in one list.
template <typename Member>
class TListLinks {
public:
    TListLinks() = default;
    TListLinks(const TListLinks&) = delete;
    TListLinks& operator=(const TListLinks&) = delete;
    bool Listed() const { return listed_; }

private:
    template <typename, auto>
    friend class TIntrusiveList;
    Member* previous_ = nullptr;
    Member* next_ = nullptr;
    bool listed_ = false;
};

// Links: the member's TListLinks<Member> (a pointer to data member, &Member::links).
template <typename Member, auto Links>
class TIntrusiveList {
public:
    TIntrusiveList() = default;
    TIntrusiveList(const TIntrusiveList&) = delete;
    TIntrusiveList& operator=(const TIntrusiveList&) = delete;

    bool Empty() const { return first_ == nullptr; }
    // Not when Empty.
    Member& Front() const { return *first_; }
    // The member after this listed one; null after the last.
    static Member* Next(const Member& member) { return (member.*Links).next_; }

    // Lists the member last (PushBack) or first (PushFront); false, changing nothing, when it is
    // listed already.
    bool PushBack(Member& member) { return insert(member, last_, nullptr); }
    bool PushFront(Member& member) { return insert(member, nullptr, first_); }

    // Unlists the member; false when it was not listed.
    bool Remove(Member& member)
    {
        TListLinks<Member>& links = member.*Links;
        if (!links.listed_) return false;
        (links.previous_ ? (links.previous_->*Links).next_ : first_) = links.next_;
        (links.next_ ? (links.next_->*Links).previous_ : last_) = links.previous_;
        links.previous_ = links.next_ = nullptr;
        links.listed_ = false;
        return true;
    }

    // Takes the first member off the list. Not when Empty.
    Member& PopFront()
    {
        Member& member = *first_;
        Remove(member);
        return member;
    }

private:
    // Lists the member between two neighbours (null: an end of the list).
    bool insert(Member& member, Member* previous, Member* next)
    {
        TListLinks<Member>& links = member.*Links;
        if (links.listed_) return false;
        links.listed_ = true;
        links.previous_ = previous;
        links.next_ = next;
        (previous ? (previous->*Links).next_ : first_) = &member;
        (next ? (next->*Links).previous_ : last_) = &member;
        return true;
    }

    Member* first_ = nullptr;
    Member* last_ = nullptr;
};
