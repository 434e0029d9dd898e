#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace vellumcord {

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
class LineSplitter {
public:
    // Calls emit(std::string&&) for every line that the new bytes complete.
    template<typename Emit> void feed(std::string_view bytes, Emit&& emit)
    {
        std::size_t position = 0;
        if (!m_pending.empty() && m_pending.back() == '\r') {
            if (bytes.empty())
                return;
            if (bytes.front() == '\n') {
                m_pending.push_back('\n');
                position = 1;
            }
            emit(std::exchange(m_pending, std::string()));
        }
        while (position < bytes.size()) {
            std::string_view rest = bytes.substr(position);
            std::size_t end = rest.find('\n');
            if (end == std::string_view::npos) {
                end = rest.find('\r');
                if (end == std::string_view::npos || end + 1 == rest.size()) {
                    m_pending.append(rest);
                    return;
                }
            }
            m_pending.append(rest.substr(0, end + 1));
            emit(std::exchange(m_pending, std::string()));
            position += end + 1;
        }
    }

    // The stream has ended: delivers the last fragment, if any.
    template<typename Emit> void finish(Emit&& emit)
    {
        if (!m_pending.empty())
            emit(std::exchange(m_pending, std::string()));
    }

private:
    std::string m_pending;
};

}
