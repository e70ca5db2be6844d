// What the seeded generators of statements share: choices drawn from one seeded sequence, so that
// a seed writes the same statements on every run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>

namespace sqltest {

class TSeededPicks {
protected:
    explicit TSeededPicks(uint64_t seed) : random_(seed) {}

    // A number in [0, n).
    int pick(int n) { return static_cast<int>(random_() % static_cast<uint64_t>(n)); }
    // One of the list's texts.
    template <size_t N>
    const char* one(const char* const (&list)[N])
    {
        return list[pick(static_cast<int>(N))];
    }

private:
    std::mt19937_64 random_;
};

}  // namespace sqltest
