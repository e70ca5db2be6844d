#include "transport/Admission.h"

#include <sys/resource.h>

#include <optional>

#include "platform/core/SysUtils.h"
#include "platform/net/WinSock.h"

namespace {

// A count from the environment, or nothing when unset or not a count.
std::optional<int> countSetting(const char* name)
{
    const std::optional<int> value = vcl::EnvironmentNumber<int>(name);
    return value && *value >= 0 ? value : std::nullopt;
}

}  // namespace

int TConnectionAdmission::DefaultMaxConnections()
{
    if (std::optional<int> set = countSetting("MW_MAX_CONNECTIONS")) return *set;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 65536;
    const long descriptors = static_cast<long>(std::min<rlim_t>(limit.rlim_cur, 1 << 24));
    return static_cast<int>(std::max(32L, (descriptors - 128) / 3));
}

int TConnectionAdmission::DefaultMaxConnectionsPerAddress()
{
    if (std::optional<int> set = countSetting("MW_MAX_CONNECTIONS_PER_ADDRESS")) return *set;
    const int total = DefaultMaxConnections();
    return total == 0 ? 0 : std::max(1, total / 4 * 3);
}

int TConnectionAdmission::DefaultMaxRefusedConnections() { return countSetting("MW_MAX_REFUSED_CONNECTIONS").value_or(64); }

TConnectionAdmission::TConnectionAdmission()
    : maxConnections_(DefaultMaxConnections()),
      maxPerAddress_(DefaultMaxConnectionsPerAddress()),
      maxRefused_(DefaultMaxRefusedConnections())
{
}

TConnectionAdmission::TVerdict TConnectionAdmission::Admit(const TPeerAddress& address, size_t open, size_t refused)
{
    const int total = MaxConnections(), fromOne = MaxConnectionsPerAddress();
    bool admitted = total == 0 || open < static_cast<size_t>(total);
    if (admitted) {
        int& count = perAddress_[address];
        admitted = fromOne == 0 || count < fromOne;
        if (admitted)
            ++count;
        else if (count == 0)
            perAddress_.erase(address);
    }
    if (admitted) return TVerdict::Admitted;
    const int cap = MaxRefusedConnections();
    return cap == 0 || refused >= static_cast<size_t>(cap) ? TVerdict::Closed : TVerdict::Refused;
}

void TConnectionAdmission::Keep(const TPeerAddress& address) { ++perAddress_[address]; }

void TConnectionAdmission::Forget(const TPeerAddress& address)
{
    auto it = perAddress_.find(address);
    if (it != perAddress_.end() && --it->second <= 0) perAddress_.erase(it);
}

bool TAcceptPace::Listening(Clock::time_point now, Clock::time_point& wake) const
{
    if (backOffMs_ == 0 || acceptAgainAt_ <= now) return true;
    wake = acceptAgainAt_;
    return false;
}

bool TAcceptPace::OutOfResources(int code, bool& reportIt)
{
    reportIt = false;
    if (code != win::WSAEMFILE && code != win::WSAENOBUFS) return false;
    reportIt = backOffMs_ == 0;
    backOffMs_ = backOffMs_ == 0 ? FirstBackOffMs : std::min(2 * backOffMs_, LastBackOffMs);
    acceptAgainAt_ = Clock::now() + std::chrono::milliseconds(backOffMs_);
    return true;
}
