#include "server/AdmissionWatch.h"

#include "platform/core/SysUtils.h"

std::chrono::milliseconds TAdmissionWatch::DefaultTimeout()
{
    return std::chrono::milliseconds(vcl::EnvironmentNumber<unsigned>("MW_ADMISSION_TIMEOUT_MS").value_or(60000));
}

TAdmissionWatch::TAdmissionWatch(std::chrono::milliseconds timeout, std::function<void(uint64_t serial)> expire)
    : timeout_(timeout), expire_(std::move(expire))
{
    if (timeout_.count() > 0) thread_ = std::thread([this] { run(); });
}

TAdmissionWatch::~TAdmissionWatch()
{
    {
        std::lock_guard guard(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void TAdmissionWatch::Watch(uint64_t serial)
{
    if (timeout_.count() <= 0) return;
    {
        std::lock_guard guard(mutex_);
        watched_.emplace_back(Clock::now() + timeout_, serial);
    }
    changed_.notify_one();
}

void TAdmissionWatch::run()
{
    std::unique_lock guard(mutex_);
    while (!stopping_) {
        if (watched_.empty()) {
            changed_.wait(guard);
            continue;
        }
        const auto [deadline, serial] = watched_.front();
        if (Clock::now() < deadline) {
            changed_.wait_until(guard, deadline);
            continue;
        }
        watched_.pop_front();
        guard.unlock();
        try {
            expire_(serial);
        } catch (...) {
            // One connection's close must not end the watch of the others.
        }
        guard.lock();
    }
}
