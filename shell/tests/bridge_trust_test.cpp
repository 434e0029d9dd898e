// Which bridge addresses the shell may vouch for, and who listens on a loopback port.
#include "platform/listeners.hpp"
#include "services/bridge_trust.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace vellumcord {
namespace {

TEST(BridgeTrust, OnlyWsToThe127LoopbackWithAPortIsVouchable)
{
    struct Case {
        const char* address;
        std::optional<std::uint16_t> port;
    };
    const Case cases[] = {
        { "ws://127.0.0.1:7878", 7878 },
        { "ws://127.0.0.1:7878/", 7878 },
        { "WS://127.0.0.1:9/bridge?x=1", 9 },
        { "ws://localhost:7878", std::nullopt },
        { "ws://[::1]:7878", std::nullopt },
        { "ws://127.0.0.2:7878", std::nullopt },
        { "ws://127.1:7878", std::nullopt },
        { "ws://127.0.0.1.:7878", std::nullopt },
        { "ws://0x7f.0.0.1:7878", std::nullopt },
        { "ws://user@127.0.0.1:7878", std::nullopt },
        { "ws://127.0.0.1:7878@evil.example", std::nullopt },
        { "ws://127.0.0.1", std::nullopt },
        { "ws://127.0.0.1:", std::nullopt },
        { "ws://127.0.0.1:0", std::nullopt },
        { "ws://127.0.0.1:65536", std::nullopt },
        { "ws://127.0.0.1:-1", std::nullopt },
        { "wss://127.0.0.1:7878", std::nullopt },
        { "http://127.0.0.1:7878", std::nullopt },
        { "ws://bridge.example:7878", std::nullopt },
        { "", std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(vouchablePort(c.address), c.port) << c.address;
}

// Lines as the kernel writes them (x86: each 32-bit word of the address printed host-order).
constexpr const char* tcpTable = R"(  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode
   0: 0100007F:1EC6 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 1001 1 0000000000000000 100 0 0 10 0
   1: 00000000:1EC6 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 1002 1 0000000000000000 100 0 0 10 0
   2: 0200007F:1EC6 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 1003 1 0000000000000000 100 0 0 10 0
   3: 0100007F:1EC6 0100007F:D431 01 00000000:00000000 00:00000000 00000000  1000        0 1004 1 0000000000000000 100 0 0 10 0
   4: 0100007F:1EC7 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 1005 1 0000000000000000 100 0 0 10 0
)";

constexpr const char* tcp6Table
    = R"(  sl  local_address                         remote_address                        st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode
   0: 00000000000000000000000000000000:1EC6 00000000000000000000000000000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 2001 1 0000000000000000 100 0 0 10 0
   1: 0000000000000000FFFF00000100007F:1EC6 00000000000000000000000000000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 2002 1 0000000000000000 100 0 0 10 0
   2: 00000000000000000000000001000000:1EC6 00000000000000000000000000000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 2003 1 0000000000000000 100 0 0 10 0
   3: 0000000000000000FFFF00000000000000:1EC6 00000000000000000000000000000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 2004 1 0000000000000000 100 0 0 10 0
   4: 0000000000000000FFFF000000000000:1EC6 00000000000000000000000000000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 2005 1 0000000000000000 100 0 0 10 0
)";

TEST(BridgeTrust, ListenersThatTakeALoopbackConnectionAreFoundInTheTables)
{
    // 127.0.0.1 and 0.0.0.0 listening on 7878 count; 127.0.0.2, an established connection and
    // another port do not.
    EXPECT_EQ(platform::loopbackListenersIn(tcpTable, false, 7878), (std::vector<platform::SocketId> { 1001, 1002 }));
    // ::, ::ffff:127.0.0.1 and ::ffff:0.0.0.0 count; ::1 (a connection to 127.0.0.1 never reaches
    // it) and a malformed address do not.
    EXPECT_EQ(platform::loopbackListenersIn(tcp6Table, true, 7878), (std::vector<platform::SocketId> { 2001, 2002, 2005 }));
    EXPECT_TRUE(platform::loopbackListenersIn(tcpTable, false, 80).empty());
    EXPECT_TRUE(platform::loopbackListenersIn("", false, 7878).empty());
}

int listenOn(int family, std::uint16_t port)
{
    const int fd = ::socket(family, SOCK_STREAM, 0);
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    int bound;
    if (family == AF_INET) {
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    } else {
        // IPv6 only, so that it may share the port with an IPv4 listener; the tables cannot tell,
        // so it counts as one that could take the connection.
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes);
        sockaddr_in6 address {};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(port);
        address.sin6_addr = in6addr_any;
        bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    if (bound != 0 || ::listen(fd, 4) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::uint16_t portOf(int fd)
{
    sockaddr_in address {};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

TEST(BridgeTrust, AListenerOfThisProcessIsFoundAndNamedAsItsOwn)
{
    const int v4 = listenOn(AF_INET, 0);
    ASSERT_GE(v4, 0);
    const auto port = portOf(v4);
    const auto listeners = platform::loopbackListeners(port);
    ASSERT_EQ(listeners.size(), 1u);
    const auto own = platform::socketsOfProcess(::getpid());
    EXPECT_TRUE(own.contains(listeners[0]));
    const auto holder = platform::socketHolder(listeners[0]);
    ASSERT_TRUE(holder.has_value());
    EXPECT_TRUE(holder->starts_with(std::to_string(::getpid()) + " (")) << *holder;

    // A second listener on the same port (an IPv6 wildcard beside the IPv4 one) is found too.
    const int v6 = listenOn(AF_INET6, port);
    ASSERT_GE(v6, 0);
    EXPECT_EQ(platform::loopbackListeners(port).size(), 2u);
    ::close(v6);
    ::close(v4);
    EXPECT_TRUE(platform::loopbackListeners(port).empty());
    EXPECT_TRUE(platform::socketsOfProcess(-1).empty());
}

}
}
