// Threads that go on doing something (connecting and leaving, say) while a test does another,
// until told to stop; stopped and joined on every way out of the test.
#pragma once

#include <atomic>
#include <thread>
#include <vector>

namespace testsupport {

struct TChurn {
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};  // what the threads count of their work
    std::vector<std::thread> threads;

    TChurn() = default;
    TChurn(const TChurn&) = delete;
    TChurn& operator=(const TChurn&) = delete;
    ~TChurn() { Stop(); }
    void Stop()
    {
        stop = true;
        for (std::thread& t : threads)
            if (t.joinable()) t.join();
    }
};

}  // namespace testsupport
