// A PostgreSQL cluster of a test's own: made by initdb in a temporary folder, served by postgres
// on a Unix socket in that folder only (no TCP), ended and removed with the object. PostgreSQL
// refuses to run as root, so as root both run as the user postgres, the folder given to it.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace sqldiff {

class TPostgresCluster {
public:
    // The folder of PostgreSQL's server programs: MW_POSTGRES_BIN, else the newest
    // /usr/lib/postgresql/<version>/bin that holds initdb; "" when there is none.
    static std::string FindPrograms()
    {
        if (const char* named = std::getenv("MW_POSTGRES_BIN")) return named;
        std::string best;
        int bestVersion = -1;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
            const std::filesystem::path bin = entry.path() / "bin";
            if (!std::filesystem::exists(bin / "initdb") || !std::filesystem::exists(bin / "postgres")) continue;
            const int version = std::atoi(entry.path().filename().c_str());
            if (version > bestVersion) {
                bestVersion = version;
                best = bin.string();
            }
        }
        return best;
    }

    // Makes and starts a cluster with the programs of folder bin; nullptr, with why set, when
    // that fails.
    static std::unique_ptr<TPostgresCluster> Start(const std::string& bin, std::string& why)
    {
        std::unique_ptr<TPostgresCluster> cluster(new TPostgresCluster());
        if (!cluster->start(bin, why)) return nullptr;
        return cluster;
    }

    ~TPostgresCluster()
    {
        if (server_ > 0) {
            // A fast shutdown: sessions ended, nothing written that a test needs.
            ::kill(server_, SIGINT);
            if (!waitEnd(server_, std::chrono::seconds(30))) {
                ::kill(server_, SIGKILL);
                ::waitpid(server_, nullptr, 0);
            }
        }
        std::error_code ec;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
    }
    TPostgresCluster(const TPostgresCluster&) = delete;
    TPostgresCluster& operator=(const TPostgresCluster&) = delete;

    // libpq's connection string of the cluster's database postgres.
    std::string ConnectionString() const
    {
        return "host=" + folder_ + " port=" + std::to_string(port_) + " dbname=postgres user=postgres connect_timeout=10";
    }

    // What the server wrote to its log.
    std::string Log() const
    {
        std::ifstream log(folder_ + "/server.log");
        std::stringstream text;
        text << log.rdbuf();
        return text.str();
    }

private:
    TPostgresCluster() = default;

    static bool waitEnd(pid_t pid, std::chrono::seconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (::waitpid(pid, nullptr, WNOHANG) == pid) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // Runs program with arguments as the cluster's owner, its output into log; gives its pid.
    pid_t spawn(const std::vector<std::string>& arguments, const std::string& log) const
    {
        std::vector<char*> argv;
        for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (out >= 0 && asOther_) (void)!::fchown(out, uid_, gid_);
        const pid_t pid = ::fork();
        if (pid == 0) {
            // Only async-signal-safe calls between fork and exec.
            if (out >= 0) {
                ::dup2(out, 1);
                ::dup2(out, 2);
            }
            const int in = ::open("/dev/null", O_RDONLY);
            if (in >= 0) ::dup2(in, 0);
            if (asOther_ && (::setgroups(0, nullptr) != 0 || ::setgid(gid_) != 0 || ::setuid(uid_) != 0)) ::_exit(126);
            // A test that ends without its destructor (killed at its time-out) leaves no server
            // behind: a fast shutdown when it goes. (Set after the change of user, which clears it.)
            ::prctl(PR_SET_PDEATHSIG, SIGINT);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        if (out >= 0) ::close(out);
        return pid;
    }

    bool start(const std::string& bin, std::string& why)
    {
        if (::geteuid() == 0) {
            const passwd* owner = ::getpwnam("postgres");
            if (!owner) {
                why = "running as root and there is no user postgres to run PostgreSQL as";
                return false;
            }
            asOther_ = true;
            uid_ = owner->pw_uid;
            gid_ = owner->pw_gid;
        }
        // The owner must reach the folder: /tmp rather than a TMPDIR that may be root's own.
        std::string pattern =
            ((asOther_ ? std::filesystem::path("/tmp") : std::filesystem::temp_directory_path()) / "mw-pg-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) {
            why = "no temporary folder";
            return false;
        }
        folder_ = pattern;
        if (asOther_ && ::chown(folder_.c_str(), uid_, gid_) != 0) {
            why = "cannot give " + folder_ + " to the user postgres";
            return false;
        }
        const std::string log = folder_ + "/server.log";
        const std::string data = folder_ + "/data";
        const pid_t initdb = spawn({bin + "/initdb", "-D", data, "-U", "postgres", "-A", "trust", "-E", "UTF8",
                                    "--locale=C", "--no-sync"},
                                   log);
        int status = 0;
        if (initdb <= 0 || ::waitpid(initdb, &status, 0) != initdb || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            why = "initdb failed:\n" + Log();
            return false;
        }
        // The socket's name carries the port: any number serves in a folder of the cluster's own.
        port_ = 50000 + static_cast<int>(::getpid() % 10000);
        server_ = spawn({bin + "/postgres", "-D", data, "-k", folder_, "-h", "", "-p", std::to_string(port_), "-F",
                         "-c", "max_connections=8", "-c", "shared_buffers=16MB", "-c", "full_page_writes=off",
                         "-c", "synchronous_commit=off", "-c", "max_parallel_workers_per_gather=0"},
                        log);
        if (server_ <= 0) {
            why = "postgres did not start";
            return false;
        }
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (PQping(ConnectionString().c_str()) != PQPING_OK) {
            if (::waitpid(server_, &status, WNOHANG) == server_) {
                server_ = -1;
                why = "postgres ended at its start:\n" + Log();
                return false;
            }
            if (std::chrono::steady_clock::now() > end) {
                why = "postgres did not answer within 60 s:\n" + Log();
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }

    std::string folder_;
    pid_t server_ = -1;
    int port_ = 0;
    bool asOther_ = false;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};

}  // namespace sqldiff
