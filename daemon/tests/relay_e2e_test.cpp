// The relay link against the dev stack's relay (tools/devstack/relay.py over TLS with the dev CA):
// a valid token connects, a bad one is refused with the relay's answer, a relay that goes away is
// tried again until it is back, and disableRelay closes the link. The token never shows.

#include "daemon_process.hpp"
#include "ws_client.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <regex>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace vellumcord::testing;

namespace {

// The relay alone, on a port of its own, with a fixed token secret so its tokens outlive a restart.
class RelayProcess {
public:
    explicit RelayProcess(int port = 0, std::string host = "127.0.0.1")
        : m_host(std::move(host))
    {
        int out[2];
        if (::pipe(out))
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::string script = VELLUMCORD_DEVSTACK_DIR "/relay.py";
        std::string portText = std::to_string(port);
        std::vector<std::string> args { "python3", script, "--port", portText, "--host", m_host, "--secret-hex", kSecret, "--ca-dir",
            VELLUMCORD_DEVSTACK_CA_DIR };
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&m_pid, "python3", &actions, nullptr, argv.data(), environ) != 0)
            throw std::runtime_error("cannot start the relay");
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        m_out = ::fdopen(out[0], "r");
        char line[4096];
        if (!std::fgets(line, sizeof line, m_out))
            throw std::runtime_error("the relay did not start");
        std::cmatch match;
        if (!std::regex_search(line, match, std::regex("port=([0-9]+) token=([^\\s]+)")))
            throw std::runtime_error(std::string("unexpected relay line: ") + line);
        m_port = std::stoi(match[1]);
        m_token = match[2];
    }
    ~RelayProcess() { stop(); }

    void stop()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        std::fclose(m_out);
    }

    int port() const { return m_port; }
    const std::string& token() const { return m_token; }
    std::string url() const { return "wss://" + m_host + ":" + std::to_string(m_port) + "/relay"; }

private:
    static const constexpr char* kSecret = "6c6f63616c2d72656c61792d746573742d7365637265742d30303030303031";
    std::string m_host;
    pid_t m_pid = -1;
    FILE* m_out = nullptr;
    int m_port = 0;
    std::string m_token;
};

class Relay : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("VELLUMCORD_EXTRA_CA_FILE", VELLUMCORD_DEVSTACK_CA_DIR "/ca.crt", 1);
        daemon = std::make_unique<DaemonProcess>();
        client = std::make_unique<WsClient>(daemon->port());
        ASSERT_TRUE(client->waitForType("hello"));
    }

    void TearDown() override
    {
        EXPECT_EQ(daemon->terminate(), 0) << daemon->stderrText();
        ::unsetenv("VELLUMCORD_EXTRA_CA_FILE");
    }

    Json status(std::chrono::milliseconds timeout = 30s)
    {
        auto message = client->waitForType("relayStatus", timeout);
        EXPECT_TRUE(message) << daemon->stderrText();
        return message.value_or(Json::object());
    }

    void enable(const std::string& token, const std::string& url)
    {
        client->send({ { "type", "enableRelay" }, { "token", token }, { "relayUrl", url } });
    }

    std::unique_ptr<DaemonProcess> daemon;
    std::unique_ptr<WsClient> client;
};

TEST_F(Relay, AValidTokenConnectsAndDisableClosesTheLink)
{
    RelayProcess relay;
    enable(relay.token(), relay.url());
    Json up = status();
    EXPECT_EQ(up["connected"], true) << up.dump() << daemon->stderrText();
    EXPECT_FALSE(up.contains("error"));

    client->send({ { "type", "disableRelay" } });
    Json off = status();
    EXPECT_EQ(off["connected"], false);
    EXPECT_FALSE(off.contains("error"));
    EXPECT_TRUE(daemon->waitForStderr("relay: off", 10s));
    EXPECT_EQ(daemon->stderrText().find(relay.token()), std::string::npos);
}

TEST_F(Relay, RefusalsAndFailuresAreReportedWithTheirReason)
{
    RelayProcess relay;
    struct Case {
        std::string token, url, expected;
    };
    std::string forged = relay.token().substr(0, relay.token().rfind('.') + 1) + "AAAA";
    const std::vector<Case> table {
        { "not-a-token", relay.url(), "relay refused the access token: 401" },
        { forged, relay.url(), "relay refused the access token: 401" },
        { relay.token(), "ws://127.0.0.1:" + std::to_string(relay.port()) + "/relay", "invalid relay address" },
    };
    for (const auto& c : table) {
        enable(c.token, c.url);
        Json down = status();
        EXPECT_EQ(down["connected"], false) << c.url;
        std::string error = down.value("error", "");
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
        EXPECT_EQ(down.dump().find(relay.token()), std::string::npos);
        client->send({ { "type", "disableRelay" } });
        status();
    }
    EXPECT_EQ(daemon->stderrText().find(relay.token()), std::string::npos);
}

TEST(RelayTrust, ACertificateFromAnUntrustedCaIsRefused)
{
    ::unsetenv("VELLUMCORD_EXTRA_CA_FILE");
    DaemonProcess daemon;
    WsClient client(daemon.port());
    RelayProcess relay;
    client.send({ { "type", "enableRelay" }, { "token", relay.token() }, { "relayUrl", relay.url() } });
    auto down = client.waitForType("relayStatus", 30s);
    ASSERT_TRUE(down);
    EXPECT_EQ((*down)["connected"], false);
    EXPECT_NE((*down).value("error", "").find("certificate verify failed"), std::string::npos) << down->dump();
    EXPECT_EQ(daemon.terminate(), 0);
}

// The dev certificate names 127.0.0.1 and localhost; a relay reached as 127.0.0.2 (also loopback)
// shows a certificate the trusted CA signed, but for another host.
TEST_F(Relay, ACertificateForAnotherHostIsRefused)
{
    RelayProcess relay(0, "127.0.0.2");
    enable(relay.token(), relay.url());
    Json down = status();
    EXPECT_EQ(down["connected"], false) << down.dump();
    const std::string error = down.value("error", "");
    EXPECT_NE(error.find("relay TLS failed with 127.0.0.2:" + std::to_string(relay.port())), std::string::npos) << error;
    EXPECT_NE(error.find("certificate verify failed"), std::string::npos) << error;
}

TEST_F(Relay, ADroppedRelayIsTriedAgainUntilItIsBack)
{
    auto relay = std::make_unique<RelayProcess>();
    int port = relay->port();
    std::string token = relay->token(), url = relay->url();
    enable(token, url);
    ASSERT_EQ(status()["connected"], true) << daemon->stderrText();

    relay->stop();
    Json lost = status();
    EXPECT_EQ(lost["connected"], false);
    EXPECT_TRUE(lost["error"].is_string());
    ASSERT_TRUE(daemon->waitForStderr("next try in 2000 ms", 30s)) << "the delay grows: " << daemon->stderrText();

    relay = std::make_unique<RelayProcess>(port);
    auto back = client->waitFor([](const Json& m) { return m["type"] == "relayStatus" && m["connected"] == true; }, 60s);
    EXPECT_TRUE(back) << daemon->stderrText();
}

} // namespace
