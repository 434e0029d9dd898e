// Only the operator can clear: a daemon handed a key through an inherited pipe, as the cockpit
// starts it, and clients that prove it, prove it wrongly or not at all.

#include "daemon_process.hpp"
#include "ws_client.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

using namespace vellumcord::testing;

namespace {

// 32 bytes as the cockpit makes them (here fixed, and with a NUL and high bytes in it).
const std::string kKey = std::string("\x00\x9f operator key of this one run \xff", 32);

// Writes two lowercase digits per byte, the high half first: 0x9f becomes "9f", and 32 bytes
// become 64 characters.
std::string hex(const unsigned char* bytes, size_t count)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

// The proof as the shell computes it, written here once more from the rule alone.
std::string proofFor(const std::string& key, const Json& hello)
{
    // Session id and challenge both come from the hello of one connection, so a proof made for it
    // does not fit any other. The line breaks keep the parts apart.
    const std::string message
        = "vellumcord-operator-v1\n" + hello["sessionId"].get<std::string>() + "\n" + hello["operatorChallenge"].get<std::string>();
    unsigned char digest[32];
    unsigned length = 0;
    // The key is passed with its length, so the NUL byte in it does not cut it short. HMAC() sets
    // `length` to 32 for SHA-256, and the proof is therefore 64 hex digits.
    HMAC(
        EVP_sha256(), key.data(), int(key.size()), reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest, &length);
    return hex(digest, length);
}

// Reads to the end of the stream instead of asking for the size, because files under /proc report
// a size of 0. A file that cannot be opened gives an empty string.
std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each test gets a daemon of its own that was handed kKey, and the daemon must also end with exit
// code 0 when it is told to terminate.
class Operator : public ::testing::Test {
protected:
    void SetUp() override { daemon = std::make_unique<DaemonProcess>(std::vector<std::string> {}, Environment {}, KeyHandover { kKey }); }
    void TearDown() override { EXPECT_EQ(daemon->terminate(), 0) << daemon->stderrText(); }

    // The hello is kept beside the socket because a proof can only be computed from the values in
    // that connection's own hello.
    struct Client {
        std::unique_ptr<WsClient> socket;
        Json hello;
    };

    Client connect()
    {
        Client client { std::make_unique<WsClient>(daemon->port()), Json() };
        // The hello has to be the very first message. If none comes, the test is marked as failed
        // and the client carries a null Json instead of dereferencing an empty optional later.
        auto hello = client.socket->next();
        EXPECT_TRUE(hello && (*hello)["type"] == "hello");
        client.hello = hello.value_or(Json());
        return client;
    }

    // A client that proves the key and has it accepted.
    Client connectOperator()
    {
        Client client = connect();
        client.socket->send({ { "type", "operatorProof" }, { "proof", proofFor(kKey, client.hello) } });
        // Returning only after the acceptance means that whatever the test sends next is judged as
        // coming from the operator.
        EXPECT_TRUE(client.socket->waitForType("operatorAccepted")) << daemon->stderrText();
        return client;
    }

    static void chat(WsClient& client, const std::string& text)
    {
        client.send({ { "type", "chat" }, { "text", text }, { "paths", Json::array() } });
    }

    std::unique_ptr<DaemonProcess> daemon;
};

TEST_F(Operator, EveryHelloCarriesAFreshChallengeAndTheStartSaysClearanceIsReserved)
{
    EXPECT_TRUE(daemon->waitForStderr("clearance is reserved", 5s)) << daemon->stderrText();
    // A set drops duplicates, so three entries after three connections prove that no challenge was
    // repeated.
    std::set<std::string> challenges;
    for (int i = 0; i < 3; ++i) {
        Client client = connect();
        const std::string challenge = client.hello.value("operatorChallenge", "");
        EXPECT_TRUE(std::regex_match(challenge, std::regex("[0-9a-f]{32}"))) << client.hello.dump();
        challenges.insert(challenge);
    }
    EXPECT_EQ(challenges.size(), 3u);
}

TEST_F(Operator, TheProvenClientClearsAndChangesTheMode)
{
    Client op = connectOperator();
    EXPECT_TRUE(daemon->waitForStderr("proved it is the operator", 5s));
    op.socket->send({ { "type", "setMode" }, { "mode", "manual" } });
    auto changed = op.socket->waitForType("modeChanged");
    ASSERT_TRUE(changed);
    EXPECT_EQ((*changed)["mode"], "manual");

    chat(*op.socket, "attach android");
    auto request = op.socket->waitForType("approvalRequested");
    ASSERT_TRUE(request) << daemon->stderrText();
    // The decision must name the request by this id, and the matching approvalResolved is picked
    // out by it below.
    const std::string id = (*request)["approval"]["id"];
    op.socket->send({ { "type", "decide" }, { "decision", { { "id", id }, { "approve", true } } } });
    auto resolved = op.socket->waitFor([&](const Json& m) { return m["type"] == "approvalResolved" && m["id"] == id; });
    ASSERT_TRUE(resolved);
    auto logged = op.socket->waitForType("actionLogged", 30s);
    ASSERT_TRUE(logged);
    EXPECT_EQ((*logged)["entry"]["result"]["ok"], true);
}

TEST_F(Operator, ClientsWithoutTheProofAreObserversWhoseOperatorMessagesAreIgnored)
{
    Client op = connectOperator();
    Client silent = connect();
    Client wrong = connect();
    // A proof is bound to its connection's challenge: the operator's own is wrong on another one.
    wrong.socket->send({ { "type", "operatorProof" }, { "proof", proofFor(kKey, op.hello) } });
    // Waiting for the log line first makes sure that the daemon has dealt with the proof. The
    // short wait for an acceptance that must not come is then meaningful.
    EXPECT_TRUE(daemon->waitForStderr("sent a wrong operator proof", 5s)) << daemon->stderrText();
    EXPECT_FALSE(wrong.socket->receives("operatorAccepted", 300ms));

    chat(*op.socket, "attach android");
    std::string id;
    for (auto* client : { op.socket.get(), silent.socket.get(), wrong.socket.get() }) {
        auto request = client->waitForType("approvalRequested");
        ASSERT_TRUE(request) << "observers are shown every request";
        id = (*request)["approval"]["id"];
    }

    // `refused` is the message type that the daemon is expected to name in its log when it ignores
    // the message.
    struct Attempt {
        Client* from;
        Json message;
        std::string refused;
    };
    const Json deny = { { "type", "decide" }, { "decision", { { "id", id }, { "approve", false }, { "reason", "not yours" } } } };
    std::vector<Attempt> attempts {
        { &silent, deny, "decide" },
        { &wrong, deny, "decide" },
        { &silent, { { "type", "setMode" }, { "mode", "auto-pilot" } }, "setMode" },
        { &wrong, { { "type", "chat" }, { "text", "attach ios" }, { "paths", Json::array() } }, "chat" },
        { &silent, { { "type", "enableRelay" }, { "token", "t0k" }, { "relayUrl", "wss://127.0.0.1:9/relay" } }, "enableRelay" },
        { &wrong, { { "type", "disableRelay" } }, "disableRelay" },
    };
    // An ignored message gets no answer on the socket, so the daemon's stderr is where each
    // refusal can be seen.
    for (const auto& attempt : attempts) {
        attempt.from->socket->send(attempt.message);
        EXPECT_TRUE(daemon->waitForStderr("is not the operator: " + attempt.refused + " ignored", 5s)) << daemon->stderrText();
    }
    EXPECT_NE(daemon->stderrText().find(" is not the operator: decide ignored"), std::string::npos);
    // Nothing of it took effect: the request still waits, the mode is the same, no turn started.
    for (auto* client : { op.socket.get(), silent.socket.get(), wrong.socket.get() }) {
        // Only the first check waits. By then 300 ms have passed for this client, so the other two
        // merely look at what has already arrived.
        EXPECT_FALSE(client->receives("approvalResolved", 300ms));
        EXPECT_FALSE(client->receives("modeChanged", 0ms));
        EXPECT_FALSE(client->receives("relayStatus", 0ms));
    }

    // Everyone still sees what the operator does.
    op.socket->send({ { "type", "decide" }, { "decision", { { "id", id }, { "approve", true } } } });
    op.socket->send({ { "type", "setMode" }, { "mode", "manual" } });
    for (auto* client : { silent.socket.get(), wrong.socket.get() }) {
        // Matched by id, so that only the operator's decision on this request satisfies it.
        EXPECT_TRUE(client->waitFor([&](const Json& m) { return m["type"] == "approvalResolved" && m["id"] == id; }));
        EXPECT_TRUE(client->waitForType("modeChanged"));
        EXPECT_TRUE(client->waitForType("actionLogged", 30s));
    }
}

TEST_F(Operator, AWrongProofTakesBackWhatARightOneGave)
{
    Client op = connectOperator();
    // 64 digits have the length of a real proof, so it is the value that is wrong, not the form.
    op.socket->send({ { "type", "operatorProof" }, { "proof", std::string(64, '0') } });
    // Sent without waiting: messages on one connection arrive in order, so the wrong proof is
    // there before the mode change.
    op.socket->send({ { "type", "setMode" }, { "mode", "manual" } });
    EXPECT_TRUE(daemon->waitForStderr("is not the operator: setMode ignored", 5s)) << daemon->stderrText();
    EXPECT_FALSE(op.socket->receives("modeChanged", 300ms));
}

TEST_F(Operator, TheKeyIsNeitherInTheCommandLineNorTheEnvironmentAndItsPipeIsClosed)
{
    const std::string proc = "/proc/" + std::to_string(daemon->pid());
    unsigned char raw[32];
    // Copies the key into unsigned bytes for hex(). The array holds exactly the key's 32 bytes.
    std::copy(kKey.begin(), kKey.end(), raw);
    for (const char* part : { "/cmdline", "/environ" }) {
        const std::string text = fileText(proc + part);
        // An unreadable file would give an empty text in which no key could be found, so that must
        // fail here.
        ASSERT_FALSE(text.empty()) << part;
        EXPECT_EQ(text.find(kKey), std::string::npos) << part;
        EXPECT_EQ(text.find(hex(raw, 32)), std::string::npos) << part;
    }
    // The kernel ends every argument with a NUL. Comparing the whole line shows that no further
    // argument was passed. The first NUL is built as a string because a literal "\0" would be
    // taken as empty.
    EXPECT_EQ(fileText(proc + "/cmdline"),
        daemonPath() + std::string(1, '\0') + "--bridge-port" + '\0' + "0" + '\0' + "--web-driver" + '\0' + "simulated" + '\0');

    // On Linux the link of a pipe's descriptor reads "pipe:[inode]", and both ends share the
    // inode, so this finds either end.
    const std::string pipe = "pipe:[" + std::to_string(daemon->keyPipeInode()) + "]";
    ASSERT_NE(daemon->keyPipeInode(), 0u);
    int descriptors = 0;
    for (const auto& entry : std::filesystem::directory_iterator(proc + "/fd")) {
        // A descriptor can be closed between the listing and this call. The error is then stored
        // instead of thrown, and the empty target does not match.
        std::error_code error;
        const auto target = std::filesystem::read_symlink(entry.path(), error);
        ++descriptors;
        EXPECT_NE(target.string(), pipe) << "descriptor " << entry.path().filename() << " is the key's pipe";
    }
    // Guards against a listing too short to prove anything: stdin, stdout and stderr alone would
    // make 3.
    EXPECT_GT(descriptors, 3);
}

TEST(OperatorKeyHandover, AKeyThatIsNotThirtyTwoBytesStopsTheStart)
{
    struct Case {
        std::string bytes;
    };
    // An empty key and the lengths just below and just above 32, so a check that tested only one
    // side would be noticed.
    for (const Case& c : { Case { "" }, Case { std::string(31, 'k') }, Case { std::string(33, 'k') } }) {
        Finished run = runDaemonToExit({ "--bridge-port", "0", "--web-driver", "simulated" }, {}, KeyHandover { c.bytes });
        EXPECT_EQ(run.exitCode, 2) << run.err;
        EXPECT_NE(run.err.find("must be exactly 32 bytes"), std::string::npos) << run.err;
    }
    // Here the variable is set by hand to something that is not a number, so the start must fail
    // before any key is read.
    Finished bad = runDaemonToExit({ "--bridge-port", "0" }, { "VELLUMCORD_OPERATOR_KEY_FD=two" });
    EXPECT_EQ(bad.exitCode, 2) << bad.err;
    EXPECT_NE(bad.err.find("VELLUMCORD_OPERATOR_KEY_FD must name an open descriptor above 2, not 'two'"), std::string::npos) << bad.err;
}

TEST(OperatorKeyHandover, WithoutAKeyHelloHasNoChallengeAndEveryClientMayClear)
{
    DaemonProcess daemon;
    EXPECT_TRUE(daemon.waitForStderr("clearance is open", 5s)) << daemon.stderrText();
    WsClient client(daemon.port());
    auto hello = client.next();
    ASSERT_TRUE(hello);
    EXPECT_FALSE(hello->contains("operatorChallenge")) << hello->dump();
    // With no key there is nothing to prove, so the proof must be passed over without an answer,
    // and the mode change after it must still work.
    client.send({ { "type", "operatorProof" }, { "proof", std::string(64, 'a') } });
    client.send({ { "type", "setMode" }, { "mode", "manual" } });
    EXPECT_TRUE(client.waitForType("modeChanged"));
    // No wait is needed: the proof was sent before the mode change, so an answer to it would
    // already have arrived.
    EXPECT_FALSE(client.receives("operatorAccepted", 0ms));
    EXPECT_EQ(daemon.stderrText().find("operator proof"), std::string::npos);
    EXPECT_EQ(daemon.terminate(), 0);
}

} // namespace
