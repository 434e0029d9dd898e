// The daemon under a flood of connections, and peers that stop answering: the real binary on a
// free port, plain sockets that connect and say nothing, and real WebSocket clients.

#include "daemon_process.hpp"
#include "ws_client.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace vellumcord::testing;

namespace {

// CPU time the process has used so far (user and system), in seconds, from /proc/<pid>/stat.
double cpuSeconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The fields after the command's closing parenthesis: state is field 3, utime 14, stime 15.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long user = 0, system = 0;
    for (int index = 3; fields >> field; ++index) {
        if (index == 14)
            user = std::stoull(field);
        if (index == 15) {
            system = std::stoull(field);
            break;
        }
    }
    return double(user + system) / double(::sysconf(_SC_CLK_TCK));
}

// How many sockets the process holds open.
int socketCount(pid_t pid)
{
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        std::error_code error;
        auto target = std::filesystem::read_symlink(entry.path(), error);
        if (!error && target.string().starts_with("socket:"))
            ++count;
    }
    return count;
}

// A TCP connection to the bridge that never sends a byte; the kernel completes it from the
// listening socket's queue whether or not the daemon accepts it.
int connectSilently(uint16_t port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

struct FloodCase {
    std::string name;
    std::vector<std::string> arguments;
    rlim_t descriptors; // the daemon's descriptor limit; 0 leaves it
    int connections;    // opened by the flood
    std::string logged; // what the daemon says about it
};

void PrintTo(const FloodCase& c, std::ostream* out)
{
    *out << c.name;
}

class Flood : public ::testing::TestWithParam<FloodCase> { };

TEST_P(Flood, CostsNoCpuAndTheBridgeLinksWithinSecondsOnceItEnds)
{
    const auto& flood = GetParam();
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers' runtime needs descriptors of its own (UBSan reads memory through a pipe to
    // check a type), so a daemon with none left reports errors that are not the daemon's.
    if (flood.descriptors)
        GTEST_SKIP() << "a daemon without free descriptors is not checkable under the sanitizers";
#endif
    DaemonProcess daemon(flood.arguments);
    if (flood.descriptors) {
        rlimit limit { flood.descriptors, flood.descriptors };
        ASSERT_EQ(::prlimit(daemon.pid(), RLIMIT_NOFILE, &limit, nullptr), 0);
    }
    // A page linked before the flood keeps its link through it.
    WsClient page(daemon.port());
    ASSERT_TRUE(page.waitForType("hello"));
    const int socketsBefore = socketCount(daemon.pid());

    std::vector<int> sockets;
    for (int i = 0; i < flood.connections; ++i) {
        int fd = connectSilently(daemon.port());
        ASSERT_GE(fd, 0) << "connection " << i;
        sockets.push_back(fd);
    }
    EXPECT_TRUE(daemon.waitForStderr(flood.logged, 10s)) << daemon.stderrText();
    // While the flood lasts: the daemon waits instead of spinning (a generous bound: this checks
    // for a loop that retries at once, which would take a whole core, not for speed).
    const double before = cpuSeconds(daemon.pid());
    const auto started = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(3s);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const double used = cpuSeconds(daemon.pid()) - before;
    EXPECT_LT(used, 0.05 * seconds) << used << " s of CPU in " << seconds << " s";
    if (flood.descriptors == 0) {
        EXPECT_LE(socketCount(daemon.pid()) - socketsBefore, 16 - 1) << "connections held past the limit";
    }
    page.send({ { "type", "requestDevices" } });
    EXPECT_TRUE(page.waitForType("devices", 10s)) << "the page linked before the flood lost its link";

    for (int fd : sockets)
        ::close(fd);
    const auto closed = std::chrono::steady_clock::now();
    WsClient next(daemon.port());
    ASSERT_TRUE(next.waitForType("hello", 10s));
    EXPECT_LT(std::chrono::steady_clock::now() - closed, 3s);
    EXPECT_EQ(daemon.terminate(), 0) << daemon.stderrText();
}

INSTANTIATE_TEST_SUITE_P(Bridge, Flood,
    ::testing::Values(
        // Past the connection limit: the rest wait in the system's queue.
        FloodCase { "past_the_connection_limit", { "--max-connections", "16" }, 0, 60, "connection limit reached (16 open)" },
        // Past the descriptor limit, below the connection limit: accepting fails and is retried
        // after a pause.
        FloodCase { "past_the_descriptor_limit", {}, 48, 60, "cannot accept a connection: Too many open files" }),
    [](const auto& info) { return info.param.name; });

TEST(Pings, APeerThatStopsAnsweringIsDroppedAndAQuietReaderStays)
{
    DaemonProcess daemon({ "--ping-seconds", "1" });
    WsClient reader(daemon.port());
    ASSERT_TRUE(reader.waitForType("hello"));
    // Connected, then never reads again: pings go unanswered.
    WsClient stopped(daemon.port());
    ASSERT_TRUE(daemon.waitForStderr("client 2 connected", 10s)) << daemon.stderrText();

    // The reader says nothing for several ping periods, but reads, and so answers every ping.
    EXPECT_FALSE(reader.receives("nothing-is-sent", 5s));
    EXPECT_TRUE(daemon.waitForStderr("client 2 dropped: it did not answer a ping", 10s)) << daemon.stderrText();
    EXPECT_EQ(daemon.stderrText().find("client 1 dropped"), std::string::npos) << daemon.stderrText();
    ASSERT_TRUE(reader.isOpen());
    reader.send({ { "type", "requestDevices" } });
    EXPECT_TRUE(reader.waitForType("devices"));
    EXPECT_EQ(daemon.terminate(), 0) << daemon.stderrText();
}

} // namespace
