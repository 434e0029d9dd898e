#include "core/standard_error.hpp"

#include "core/utf8_repair.hpp"

#include <initializer_list>
#include <utility>

namespace vellumcord {

namespace {

// The text's own terminator: "\r\n", "\n", "\r" or nothing.
std::size_t terminatorLength(std::string_view text)
{
    if (text.ends_with("\r\n"))
        return 2;
    if (text.ends_with('\n') || text.ends_with('\r'))
        return 1;
    return 0;
}

// What a toolkit says of a desktop without portals, which is not the cockpit's fault: GTK 4.8's
// Wayland backend in the web view's process (which WebKit's sandbox makes look like a Flatpak
// application, so GDK asks the settings portal) warns once when the session bus has no
// org.freedesktop.portal.Desktop, then uses its own settings. GLib writes the warning after an
// empty line. Delete when GTK no longer warns there (GTK 4.10 logs it as debug output).
bool isDesktopNoise(std::string_view line)
{
    return line.find("Gdk-WARNING **: ") != std::string_view::npos && line.find("Failed to read portal settings") != std::string_view::npos;
}

bool isEmptyLine(std::string_view line)
{
    return !line.empty() && terminatorLength(line) == line.size();
}

}

void appendPrefixedLines(std::string& out, std::string_view prefix, std::string_view text, LineBreak lineBreak)
{
    std::string_view terminator = "\n";
    if (lineBreak == LineBreak::Kept) {
        const std::size_t length = terminatorLength(text);
        terminator = text.substr(text.size() - length);
        text.remove_suffix(length);
    }
    do {
        const std::size_t end = utf8PieceEnd(text, longestLinePiece);
        out += prefix;
        out += text.substr(0, end);
        text.remove_prefix(end);
        out += text.empty() ? terminator : "\n";
    } while (!text.empty());
}

ErrorWriter::ErrorWriter(NativeHandle target)
    : m_target(target)
{
}

void ErrorWriter::writeLines(std::string_view lines)
{
    // A pipe keeps one write of up to PIPE_BUF bytes whole even between processes; the lock keeps
    // longer lines from our own threads whole, across as many writes as the pipe needs.
    std::lock_guard lock(m_mutex);
    (void)writeAll(m_target, lines);
}

void ErrorWriter::write(std::string_view prefix, std::string_view text, LineBreak lineBreak)
{
    std::string lines;
    lines.reserve(prefix.size() + text.size() + 1);
    appendPrefixedLines(lines, prefix, text, lineBreak);
    writeLines(lines);
}

NativeHandle ErrorWriter::target() const
{
    std::lock_guard lock(m_mutex);
    return m_target;
}

NativeHandle ErrorWriter::retarget(NativeHandle target)
{
    std::lock_guard lock(m_mutex);
    return std::exchange(m_target, target);
}

ErrorWriter& standardErrorWriter()
{
    // Never destroyed: threads that outlive main's return may still write.
    static auto* writer = new ErrorWriter(standardErrorHandle());
    return *writer;
}

void writeCockpitLine(std::string_view message)
{
    std::string text;
    appendUtf8Repaired(text, message);
    for (char& c : text) {
        if (c == '\n' || c == '\r')
            c = ' ';
    }
    standardErrorWriter().write(cockpitPrefix, text, LineBreak::Added);
}

void writeDaemonLine(std::string_view line)
{
    standardErrorWriter().write(daemonPrefix, line, LineBreak::Kept);
}

ErrorRelay::ErrorRelay(ErrorWriter& writer)
    : m_writer(writer)
{
}

void ErrorRelay::feed(std::string_view bytes)
{
    m_splitter.feed(bytes, [this](std::string&& line, LineEnd end) { relay(std::move(line), end); });
}

void ErrorRelay::finish()
{
    m_splitter.finish([this](std::string&& line, LineEnd) { relay(std::move(line), LineEnd::Cut); });
    if (!m_heldEmptyLine.empty())
        write(std::exchange(m_heldEmptyLine, {}), LineEnd::Own);
}

void ErrorRelay::relay(std::string&& line, LineEnd end)
{
    // An empty line waits for the next one: it is dropped with the desktop's noise that follows it.
    if (m_continued.empty()) {
        std::string held = std::exchange(m_heldEmptyLine, {});
        if (end == LineEnd::Own && isDesktopNoise(line))
            return;
        if (!held.empty())
            write(std::move(held), LineEnd::Own);
        if (end == LineEnd::Own && isEmptyLine(line)) {
            m_heldEmptyLine = std::move(line);
            return;
        }
    }
    write(std::move(line), end);
}

void ErrorRelay::write(std::string&& line, LineEnd end)
{
    m_text.clear();
    appendUtf8Repaired(m_text, line);
    if (end == LineEnd::Cut || terminatorLength(m_text) == 0)
        m_text += '\n';
    // A line that already carries a prefix keeps it, on every piece it may be cut into.
    std::string_view text = m_text;
    std::string_view prefix = m_continued.empty() ? cockpitPrefix : m_continued;
    for (std::string_view own : { cockpitPrefix, daemonPrefix }) {
        if (m_continued.empty() && text.starts_with(own)) {
            prefix = own;
            text.remove_prefix(own.size());
        }
    }
    m_writer.write(prefix, text, LineBreak::Kept);
    m_continued = end == LineEnd::Cut ? prefix : std::string_view();
}

}
