#pragma once

// The operating system's own name for an open file, pipe or event: a descriptor on Linux, a HANDLE
// on Windows (NativeHandle, from posix/ or windows/native_types.hpp, the folder chosen in CMake).
// Only shell/platform/ and the writer of standard error use it; everything else holds the platform
// layer's owned handles.

#include "native_types.hpp"

#include <string_view>

namespace vellumcord {

// The process's standard error as it was given to us (descriptor 2, or STD_ERROR_HANDLE, which a
// Windows program of the GUI subsystem has only when it was started with its standard error redirected).
NativeHandle standardErrorHandle();

// Writes all of `bytes`, with as many writes as the system needs (retrying on EINTR); false when a
// write fails. No text-mode translation: "\n" stays one byte on every system.
bool writeAll(NativeHandle handle, std::string_view bytes);

}
