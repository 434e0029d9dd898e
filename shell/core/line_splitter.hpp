#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace vellumcord {

// The most bytes of one line kept or written at once: a longer line is cut into pieces of at most
// this many bytes (its terminator not counted), each written as a line of its own, so one endless
// line never holds more than this much memory.
inline constexpr std::size_t longestLinePiece = 64 * 1024;

// How a piece handed on by LineSplitter ends.
enum class LineEnd {
    // With its own terminator, or as the stream's last fragment, exactly as received.
    Own,
    // Cut from a longer line that goes on in the next piece: the writer ends it with a line break.
    Cut,
};

// Where to cut `bytes` so that the first piece holds at most `limit` bytes: before a UTF-8 lead
// byte whose character would not fit, so a character is never split between two pieces. Bytes that
// are not UTF-8 are cut at `limit`.
inline std::size_t utf8PieceEnd(std::string_view bytes, std::size_t limit)
{
    if (bytes.size() <= limit)
        return bytes.size();
    std::size_t end = limit;
    // At most three continuation bytes follow a lead byte.
    for (std::size_t back = 0; back < 4 && end > 0; ++back, --end) {
        if ((static_cast<unsigned char>(bytes[end]) & 0xC0) != 0x80)
            return end;
    }
    return limit;
}

// Splits a byte stream into lines as it arrives, read by read.
//
// "\n" ends a line. "\r" ends a line only when no "\n" follows it among the bytes received so far,
// so "50%\r60%\n" arriving in one read is one line, and "50%\r" followed by "60%" is two. The
// terminator stays with the line, and what is left when the stream ends is delivered as it is.
//
// A "\r" that is the last byte received so far is held back until the next bytes arrive: if they
// begin with "\n" the pair ends one line ("…\r\n"), as it would have had both arrived together;
// otherwise the held "\r" ends its line. A CR LF that a pipe happens to split between two reads
// therefore never turns into a line of its own plus an empty "\n" line.
//
// Every byte is looked at a bounded number of times (the last "\n" of a read is found once, from
// the end), so a stream of lines ended only by "\r" costs no more than one of "\n" lines. A line
// that grows past `longestLinePiece` bytes without a terminator is handed on in pieces cut at a
// UTF-8 character boundary (LineEnd::Cut).
class LineSplitter {
public:
    explicit LineSplitter(std::size_t limit = longestLinePiece)
        : m_limit(limit)
    {
    }

    // Calls emit(std::string&&, LineEnd) for every line or piece that the new bytes complete.
    template<typename Emit> void feed(std::string_view bytes, Emit&& emit)
    {
        if (!m_pending.empty() && m_pending.back() == '\r') {
            if (bytes.empty())
                return;
            if (bytes.front() == '\n') {
                m_pending.push_back('\n');
                bytes.remove_prefix(1);
            }
            emit(std::exchange(m_pending, std::string()), LineEnd::Own);
        }

        // Up to the last "\n" of this read, only "\n" ends a line: every "\r" there has one after it.
        const std::size_t lastLineFeed = bytes.rfind('\n');
        m_examined += lastLineFeed == std::string_view::npos ? bytes.size() : bytes.size() - lastLineFeed;
        if (lastLineFeed != std::string_view::npos) {
            std::string_view lines = bytes.substr(0, lastLineFeed + 1);
            bytes.remove_prefix(lastLineFeed + 1);
            while (!lines.empty()) {
                const std::size_t end = lines.find('\n');
                m_examined += end + 1;
                take(lines.substr(0, end + 1), emit);
                emit(std::exchange(m_pending, std::string()), LineEnd::Own);
                lines.remove_prefix(end + 1);
            }
        }

        // After it, "\r" ends a line unless it is the last byte, which waits for the next read.
        while (!bytes.empty()) {
            const std::size_t end = bytes.find('\r');
            m_examined += end == std::string_view::npos ? bytes.size() : end + 1;
            if (end == std::string_view::npos || end + 1 == bytes.size()) {
                take(bytes, emit);
                return;
            }
            take(bytes.substr(0, end + 1), emit);
            emit(std::exchange(m_pending, std::string()), LineEnd::Own);
            bytes.remove_prefix(end + 1);
        }
    }

    // The stream has ended: delivers the last fragment, if any.
    template<typename Emit> void finish(Emit&& emit)
    {
        if (!m_pending.empty())
            emit(std::exchange(m_pending, std::string()), LineEnd::Own);
    }

    // How many bytes the searches for terminators have looked at so far, counting each search's
    // whole range: a measure of the work done, at most twice the bytes fed.
    std::size_t bytesExamined() const { return m_examined; }

private:
    // Appends `part` (which holds at most one terminator, at its end) to the pending line, handing
    // on full pieces whenever the text before a terminator grows past the limit.
    template<typename Emit> void take(std::string_view part, Emit& emit)
    {
        for (;;) {
            std::size_t body = part.size();
            if (body > 0 && part.back() == '\n')
                --body;
            if (body > 0 && part[body - 1] == '\r')
                --body;
            if (m_pending.size() + body <= m_limit) {
                m_pending.append(part);
                return;
            }
            // Up to three bytes past the limit show whether a character straddles it.
            const std::size_t keep = std::min(body, m_limit - std::min(m_limit, m_pending.size()) + 3);
            m_pending.append(part.substr(0, keep));
            part.remove_prefix(keep);
            const std::size_t cut = utf8PieceEnd(m_pending, m_limit);
            std::string rest = m_pending.substr(cut);
            m_pending.resize(cut);
            emit(std::exchange(m_pending, std::move(rest)), LineEnd::Cut);
        }
    }

    std::size_t m_limit;
    std::size_t m_examined { 0 };
    std::string m_pending;
};

}
