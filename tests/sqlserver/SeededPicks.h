// What the seeded generators of statements share: choices drawn from one seeded sequence, so that
// a seed writes the same statements on every run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <random>

namespace sqltest {

// A run's seed and count: the fixed ones, so that every run checks the same statements; with
// MW_FUZZ_SEED and MW_FUZZ_COUNT set, others (a local search for new faults).
inline uint64_t FuzzSeed(uint64_t fixed)
{
    const char* seed = std::getenv("MW_FUZZ_SEED");
    return seed ? std::strtoull(seed, nullptr, 10) + fixed : fixed;
}

inline int FuzzCount(int fixed)
{
    const char* count = std::getenv("MW_FUZZ_COUNT");
    return count ? std::atoi(count) : fixed;
}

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
