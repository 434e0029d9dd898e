#pragma once

// The shell's one result type: a value, or the error that prevented it. Every layer returns
// Result<T> (Status when there is no value), so a failure travels up as a value until one place
// turns it into a line of standard error or the page's error text.

#include <expected>
#include <string>
#include <utility>

namespace vellumcord {

// Why something failed. A failed system call names the call, its error number (errno, or
// GetLastError() on Windows) and the operating system's own text for it ("No such file or
// directory" for ENOENT); a failure the shell itself finds has only its words, no call and no code.
struct Error {
    std::string call;
    int code { 0 };
    std::string message;

    // The error of `call` with the system's error number `code`, with the system's text for it.
    static Error fromCall(std::string call, int code);

    // "posix_spawn: No such file or directory"; the message alone when no call failed.
    std::string withCall() const { return call.empty() ? message : call + ": " + message; }
};

template<typename T> using Result = std::expected<T, Error>;

struct Done { };
using Status = Result<Done>;

// A failure in the shell's own words, returned as it stands: `return fail("the manifest has no version");`.
inline std::unexpected<Error> fail(std::string message)
{
    return std::unexpected(Error { {}, 0, std::move(message) });
}

// A failed system call, returned as it stands: `return failedCall("read", errno);`.
inline std::unexpected<Error> failedCall(std::string call, int code)
{
    return std::unexpected(Error::fromCall(std::move(call), code));
}

}
