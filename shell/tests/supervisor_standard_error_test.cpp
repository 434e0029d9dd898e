#include "core/standard_error.hpp"
#include "platform/process.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vellumcord {
namespace {

const std::string helper = VELLUMCORD_SUPERVISOR_HELPER;
const std::string R = "\xEF\xBF\xBD";

// A pipe whose read end is drained on a thread of its own, so writers never block on it.
class PipeReader {
public:
    PipeReader()
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            std::abort();
        m_read = fds[0];
        m_write = fds[1];
        m_thread = std::thread([this] {
            char buffer[64 * 1024];
            for (ssize_t count; (count = ::read(m_read, buffer, sizeof buffer)) != 0;) {
                if (count > 0)
                    m_text.append(buffer, static_cast<std::size_t>(count));
            }
        });
    }
    ~PipeReader()
    {
        closeWriteEnd();
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_read);
    }

    int writeEnd() const { return m_write; }

    void closeWriteEnd()
    {
        if (m_write >= 0)
            ::close(std::exchange(m_write, -1));
    }

    // Everything written, once every write end is closed.
    std::string text()
    {
        closeWriteEnd();
        m_thread.join();
        return m_text;
    }

private:
    int m_read { -1 };
    int m_write { -1 };
    std::thread m_thread;
    std::string m_text;
};

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

struct PieceCase {
    const char* name;
    std::string text;
    LineBreak lineBreak;
    std::string written;
};

void PrintTo(const PieceCase& value, std::ostream* out)
{
    *out << value.name;
}

class PrefixedLines : public testing::TestWithParam<PieceCase> { };

TEST_P(PrefixedLines, AreWholeLinesOfBoundedLength)
{
    std::string out;
    appendPrefixedLines(out, "[p] ", GetParam().text, GetParam().lineBreak);
    EXPECT_EQ(out, GetParam().written);
}

const std::string limitOfA(longestLinePiece, 'a');
// 21 845 replacement characters are 65 535 bytes: one more does not fit in a piece.
const std::string manyReplacements = [] {
    std::string text;
    for (int i = 0; i < 21846; ++i)
        text += R;
    return text;
}();

INSTANTIATE_TEST_SUITE_P(Texts, PrefixedLines,
    testing::Values(PieceCase { "OwnTerminatorKept", "up\r\n", LineBreak::Kept, "[p] up\r\n" },
        PieceCase { "NoTerminatorKeptAsIs", "tail", LineBreak::Kept, "[p] tail" },
        PieceCase { "BreakAdded", "note", LineBreak::Added, "[p] note\n" }, PieceCase { "EmptyLine", "\n", LineBreak::Kept, "[p] \n" },
        PieceCase { "ExactlyTheLimit", limitOfA + "\r\n", LineBreak::Kept, "[p] " + limitOfA + "\r\n" },
        PieceCase { "OneByteOver", limitOfA + "b\n", LineBreak::Kept, "[p] " + limitOfA + "\n[p] b\n" },
        PieceCase { "CharacterAcrossTheLimitMovesWhole", manyReplacements + "x\n", LineBreak::Kept,
            "[p] " + manyReplacements.substr(0, 65535) + "\n[p] " + R + "x\n" },
        PieceCase { "AddedBreakAfterTheLastPiece", limitOfA + "b", LineBreak::Added, "[p] " + limitOfA + "\n[p] b\n" }),
    [](const auto& info) { return std::string(info.param.name); });

// Threads writing "[cockpit] " and "[daemon] " lines of every length at once, up to several pieces
// long, through one writer into a pipe (which splits any write above 4 KiB): every line arrives
// whole and in one piece order, and nothing is lost.
TEST(ErrorWriter, LinesFromConcurrentWritersNeverInterleave)
{
    PipeReader pipe;
    ErrorWriter writer(pipe.writeEnd());
    const std::vector<std::size_t> lengths = { 1, 100, 4095, 4097, 70000, 200000 };
    const int threads = 4;
    const int rounds = 20;
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([&, t] {
            const char mark = static_cast<char>('A' + t);
            for (int round = 0; round < rounds; ++round) {
                for (std::size_t length : lengths) {
                    const std::string text(length, mark);
                    if (t % 2 == 0)
                        writer.write(cockpitPrefix, text, LineBreak::Added);
                    else
                        writer.write(daemonPrefix, text + "\n", LineBreak::Kept);
                }
            }
        });
    }
    for (auto& thread : writers)
        thread.join();

    std::map<char, std::size_t> received;
    for (const auto& line : linesOf(pipe.text())) {
        ASSERT_TRUE(line.ends_with('\n'));
        std::string_view body(line);
        body.remove_suffix(1);
        const bool cockpit = body.starts_with(cockpitPrefix);
        ASSERT_TRUE(cockpit || body.starts_with(daemonPrefix)) << body.substr(0, 40);
        body.remove_prefix(cockpit ? cockpitPrefix.size() : daemonPrefix.size());
        ASSERT_FALSE(body.empty());
        ASSERT_LE(body.size(), longestLinePiece);
        // One writer's line holds one mark only; a mix would be two lines run together.
        ASSERT_EQ(body.find_first_not_of(body.front()), std::string_view::npos) << "mixed line from " << body.front();
        ASSERT_EQ(cockpit, (body.front() - 'A') % 2 == 0);
        received[body.front()] += body.size();
    }
    std::size_t perThread = 0;
    for (std::size_t length : lengths)
        perThread += length * rounds;
    for (int t = 0; t < threads; ++t)
        EXPECT_EQ(received[static_cast<char>('A' + t)], perThread) << static_cast<char>('A' + t);
}

struct RelayCase {
    const char* name;
    std::vector<std::string> reads;
    std::string written;
};

void PrintTo(const RelayCase& value, std::ostream* out)
{
    *out << value.name;
}

class Relay : public testing::TestWithParam<RelayCase> { };

TEST_P(Relay, PrefixesWhatOthersWrite)
{
    PipeReader pipe;
    {
        ErrorWriter writer(pipe.writeEnd());
        ErrorRelay relay(writer);
        for (const auto& bytes : GetParam().reads)
            relay.feed(bytes);
        relay.finish();
    }
    EXPECT_EQ(pipe.text(), GetParam().written);
}

INSTANTIATE_TEST_SUITE_P(Streams, Relay,
    testing::Values(RelayCase { "ToolkitWarning", { "\n(WebKitWebProcess:42): GLib-WARNING **: odd\n" },
                        "[cockpit] \n[cockpit] (WebKitWebProcess:42): GLib-WARNING **: odd\n" },
        RelayCase { "DesktopWithoutPortalsNotRelayed",
            { "\n(process:2): Gdk-WARNING **: 18:20:20.026: Failed to read portal settings: GDBus.Error:org.freedesktop.DBus."
              "Error.ServiceUnknown: The name org.freedesktop.portal.Desktop was not provided by any .service files\n",
                "after\n" },
            "[cockpit] after\n" },
        RelayCase { "EmptyLinesKept", { "\n", "\n", "x\n\n" }, "[cockpit] \n[cockpit] \n[cockpit] x\n[cockpit] \n" },
        RelayCase { "OwnPrefixesKept", { "[cockpit] mine\n[daemon] its\n" }, "[cockpit] mine\n[daemon] its\n" },
        RelayCase { "PartialWritesJoined", { "par", "tial\r", "\n" }, "[cockpit] partial\r\n" },
        RelayCase { "InvalidUtf8Replaced", { "bad \xFF\n" }, "[cockpit] bad " + R + "\n" },
        RelayCase { "FragmentEndsOnItsOwnLine", { "no end" }, "[cockpit] no end\n" },
        RelayCase { "LongPrefixedLineKeepsItsPrefixOnEveryPiece", { "[daemon] " + limitOfA + "bc\n" },
            "[daemon] " + limitOfA.substr(daemonPrefix.size()) + "\n[daemon] " + limitOfA.substr(0, daemonPrefix.size()) + "bc\n" }),
    [](const auto& info) { return std::string(info.param.name); });

// The cockpit's descriptor 2 captured: the process's own stray writes and a child that inherited
// descriptor 2 (as the web view's processes do) come out prefixed on the original standard error;
// a child started with inherited streams (a relaunched cockpit) writes to the original directly.
TEST(StandardErrorCapture, PrefixesEveryLineWrittenToDescriptorTwo)
{
    PipeReader original;
    const int saved = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    ASSERT_GE(saved, 0);
    ASSERT_GE(::dup2(original.writeEnd(), STDERR_FILENO), 0);
    original.closeWriteEnd();
    {
        auto capture = platform::StandardErrorCapture::start();
        ASSERT_TRUE(capture) << capture.error().message;
        ASSERT_EQ(::write(STDERR_FILENO, "stray\n", 6), 6);
        writeCockpitLine("own line");
        ASSERT_EQ(std::system(("'" + helper + "' write-stderr 'from a child\n'").c_str()), 0);
        auto relaunched = platform::spawnProcess({
            .executable = helper,
            .arguments = { "write-stderr", "relaunched\n" },
            .streams = platform::StandardStreams::Inherited,
        });
        ASSERT_TRUE(relaunched);
        ASSERT_TRUE(relaunched.value().process->wait());
        ASSERT_EQ(::write(STDERR_FILENO, "last words", 10), 10);
    }
    ASSERT_GE(::dup2(saved, STDERR_FILENO), 0);
    ::close(saved);

    auto lines = linesOf(original.text());
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines,
        (std::vector<std::string> {
            "[cockpit] from a child\n",
            "[cockpit] last words\n",
            "[cockpit] own line\n",
            "[cockpit] stray\n",
            "relaunched\n",
        }));
    EXPECT_EQ(standardErrorWriter().target(), STDERR_FILENO);
}

}
}
