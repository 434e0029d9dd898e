#pragma once

// The cockpit's one writer of standard error. Every line it writes begins "[cockpit] " (the shell's
// own) or "[daemon] " (copied from the daemon); all of them go through one lock, so two lines never
// interleave, whatever their length. A line longer than `longestLinePiece` bytes is written as
// several lines, cut at UTF-8 character boundaries.

#include "core/line_splitter.hpp"
#include "core/native_handle.hpp"

#include <mutex>
#include <string>
#include <string_view>

namespace vellumcord {

inline constexpr std::string_view cockpitPrefix = "[cockpit] ";
inline constexpr std::string_view daemonPrefix = "[daemon] ";

enum class LineBreak {
    // The text keeps its own terminator ("\n", "\r\n" or "\r"), or has none and gets none.
    Kept,
    // A line break is added after the text.
    Added,
};

// Appends `prefix` + `text` to `out` as whole lines: the text without its terminator is cut into
// pieces of at most `longestLinePiece` bytes at UTF-8 character boundaries; every piece but the
// last ends with an added "\n", the last with the text's own terminator (LineBreak::Kept) or "\n".
void appendPrefixedLines(std::string& out, std::string_view prefix, std::string_view text, LineBreak lineBreak);

// Writes whole lines to one descriptor (a HANDLE on Windows) under one lock, each call with as few
// writes as the system allows. A failure to write is ignored: there is nowhere else to report it.
class ErrorWriter {
public:
    explicit ErrorWriter(NativeHandle target);
    ErrorWriter(const ErrorWriter&) = delete;
    ErrorWriter& operator=(const ErrorWriter&) = delete;

    // `lines` is one or more whole lines, written together.
    void writeLines(std::string_view lines);
    // `prefix` + `text` as appendPrefixedLines() makes them.
    void write(std::string_view prefix, std::string_view text, LineBreak lineBreak);

    NativeHandle target() const;
    // Where later lines go (StandardErrorCapture points the cockpit's writer at the original
    // standard error while descriptor 2 is captured). Returns the previous target.
    NativeHandle retarget(NativeHandle target);

private:
    mutable std::mutex m_mutex;
    NativeHandle m_target;
};

// The process's writer: standard error (descriptor 2) until it is captured.
ErrorWriter& standardErrorWriter();

// The shell's own lines: "[cockpit] " + message + "\n". Line breaks inside the message are written
// as spaces (every event stays one line); invalid UTF-8 is replaced by U+FFFD.
void writeCockpitLine(std::string_view message);

// A line copied from the daemon, already valid UTF-8: "[daemon] " + line, which keeps its own
// terminator (a last fragment without one gets none).
void writeDaemonLine(std::string_view line);

// Turns what other code writes to the captured descriptor 2 (GLib's default log handler, the web
// view's own processes) into the writer's lines: split as LineSplitter splits, decoded as UTF-8,
// and prefixed with "[cockpit] " unless a line already begins with "[cockpit] " or "[daemon] ".
// Each line is written with its own terminator; a cut piece, or a fragment left when the relay
// ends, gets a line break, so the next line starts on a line of its own. A toolkit's complaint
// about a desktop without portals is dropped, with the empty line before it (an empty line is
// written when the next line comes, or when the relay ends). Not thread-safe: one thread feeds it.
class ErrorRelay {
public:
    explicit ErrorRelay(ErrorWriter& writer);

    void feed(std::string_view bytes);
    void finish();

private:
    void relay(std::string&& line, LineEnd end);
    void write(std::string&& line, LineEnd end);

    ErrorWriter& m_writer;
    LineSplitter m_splitter;
    std::string m_text;
    // The prefix of a line cut into pieces, for the pieces that follow.
    std::string_view m_continued;
    // An empty line, until the next line says whether it belongs to the desktop's noise.
    std::string m_heldEmptyLine;
};

}
