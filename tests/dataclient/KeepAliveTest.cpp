// A client that vanishes without a word (its packets really dropped, not refused) while its
// transaction holds the table: the server finds it by keep-alive and rolls its transaction
// back as for a closed connection, so another client's insert goes through. When the link
// comes back, that client's commit is refused with the reason and its next request is served.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "ClientFixture.h"

#ifndef MW_HELD_TRANSACTION_CLIENT
#error "MW_HELD_TRANSACTION_CLIENT names the helper program"
#endif

extern char** environ;

using namespace clienttest;

namespace {

// Runs a program to its end; its exit status, or -1 when it cannot start. With started, the
// program is left running: output gets its standard output, input its standard input.
int run(std::vector<std::string> arguments, pid_t* started = nullptr, int* output = nullptr, int* input = nullptr)
{
    std::vector<char*> argv;
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int pipeFds[2] = {-1, -1};
    if (output && ::pipe(pipeFds) == 0) {
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    int inputFds[2] = {-1, -1};
    if (input && ::pipe(inputFds) == 0) {
        posix_spawn_file_actions_adddup2(&actions, inputFds[0], 0);
        posix_spawn_file_actions_addclose(&actions, inputFds[1]);
    }
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (pipeFds[1] >= 0) ::close(pipeFds[1]);
    if (inputFds[0] >= 0) ::close(inputFds[0]);
    if (rc != 0) {
        if (pipeFds[0] >= 0) ::close(pipeFds[0]);
        if (inputFds[1] >= 0) ::close(inputFds[1]);
        return -1;
    }
    if (started) {
        *started = pid;
        if (output) *output = pipeFds[0];
        if (input) *input = inputFds[1];
        return 0;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A private network namespace joined to this one by a veth pair: this side 10.231.N.1, the
// namespace's side 10.231.N.2. Gone with the object.
class NetNamespace {
public:
    NetNamespace()
        : name_("mwka" + std::to_string(::getpid())),
          subnet_("10.231." + std::to_string(::getpid() % 250) + ".")
    {
        const std::string outside = name_ + "a", inside = name_ + "b";
        ok_ = run({"ip", "netns", "add", name_}) == 0;
        ok_ = ok_ && run({"ip", "link", "add", outside, "type", "veth", "peer", "name", inside}) == 0 &&
              run({"ip", "link", "set", inside, "netns", name_}) == 0 &&
              run({"ip", "addr", "add", subnet_ + "1/30", "dev", outside}) == 0 &&
              run({"ip", "link", "set", outside, "up"}) == 0 &&
              run({"ip", "netns", "exec", name_, "ip", "addr", "add", subnet_ + "2/30", "dev", inside}) == 0 &&
              run({"ip", "netns", "exec", name_, "ip", "link", "set", inside, "up"}) == 0 &&
              run({"ip", "netns", "exec", name_, "ip", "link", "set", "lo", "up"}) == 0;
    }
    ~NetNamespace()
    {
        // The namespace takes its end of the pair with it, and the pair goes whole.
        run({"ip", "netns", "del", name_});
        run({"ip", "link", "del", name_ + "a"});
    }
    NetNamespace(const NetNamespace&) = delete;
    NetNamespace& operator=(const NetNamespace&) = delete;

    bool Ok() const { return ok_; }
    const std::string& Name() const { return name_; }
    std::string HostAddress() const { return subnet_ + "1"; }
    // The namespace's side of the link goes down: what the server sends it is dropped, and
    // nothing answers.
    bool CutLink() { return run({"ip", "netns", "exec", name_, "ip", "link", "set", name_ + "b", "down"}) == 0; }
    // What this side still holds for the namespace's address is dropped: a packet of a
    // connection that has ended (the reset sent when keep-alive gave up) waits there for the
    // address to answer, and would otherwise reach the client the moment the link is back.
    bool ForgetNeighbour() { return run({"ip", "neigh", "flush", "dev", name_ + "a"}) == 0; }
    // And up again, its address and route as before.
    bool RestoreLink() { return run({"ip", "netns", "exec", name_, "ip", "link", "set", name_ + "b", "up"}) == 0; }

private:
    std::string name_, subnet_;
    bool ok_ = false;
};

// A line of a child's output, read within the deadline.
std::string readLine(int fd, int ms)
{
    std::string line;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char c;
        if (::read(fd, &c, 1) != 1) break;
        if (c == '\n') return line;
        line += c;
    }
    return line;
}

}  // namespace

class KeepAlive : public ClientTest {};

TEST_F(KeepAlive, AVanishedClientsTransactionIsRolledBackWithinTheKeepAliveTimeAndItsCommitIsRefusedOnceBack)
{
    if (::geteuid() != 0) GTEST_SKIP() << "a private network namespace needs root here";
    NetNamespace ns;
    if (!ns.Ok()) GTEST_SKIP() << "network namespaces (ip netns, veth) are not permitted here";
    // Found after 2 s of silence and two unanswered probes a second apart.
    host_->Channel().SetKeepAlive({2, 1, 2});

    pid_t client = 0;
    int output = -1, input = -1;
    ASSERT_EQ(run({"ip", "netns", "exec", ns.Name(), MW_HELD_TRANSACTION_CLIENT, ns.HostAddress(),
                   std::to_string(port_)},
                  &client, &output, &input),
              0);
    struct Reap {
        pid_t pid;
        int out, in;
        ~Reap()
        {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            ::close(out);
            ::close(in);
        }
    } reap{client, output, input};
    ASSERT_EQ(readLine(output, 60000), "held");

    ASSERT_TRUE(ns.CutLink());
    const auto cut = std::chrono::steady_clock::now();
    // Waits for the table while the vanished client's transaction holds it, at most its
    // command time-out.
    connection_.SetCommandTimeout(30);
    connection_.Open();
    EXPECT_EQ(ErrorOf([&] { connection_.Execute("insert into Goods values (10, 'after', 1)"); }), "");
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - cut).count();
    EXPECT_LT(took, 20.0) << "the insert waited " << took << " s";
    EXPECT_EQ(Stored(), "1:ink:5 2:pen:12 3:pad:8 4:cap:1 10:after:1");

    // The link comes back. The client's commit goes over its old connection, which the server
    // has ended: its proxy connects again and sends it again, and the server, which rolled the
    // transaction back, refuses it; the client says why and forgets the transaction, so its
    // next request is served. The server's reset, kept for the client's address, goes first:
    // arriving as the link comes back, it would end the connection by itself and race the
    // client's commit against its proxy's connecting again.
    ASSERT_TRUE(ns.ForgetNeighbour());
    ASSERT_TRUE(ns.RestoreLink());
    ASSERT_EQ(::write(input, "go\n", 3), 3);
    EXPECT_EQ(readLine(output, 60000), "与服务器的连接曾被中断,该事务已随之结束。");
    EXPECT_EQ(readLine(output, 60000), "done");
    EXPECT_EQ(Stored(), "1:ink:5 2:pen:12 3:pad:8 4:cap:1 10:after:1 11:later:1");
}
