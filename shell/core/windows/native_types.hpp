#pragma once

// The system's own names on Windows (chosen in shell/core/CMakeLists.txt; posix/ has the other).

namespace vellumcord {

// An open file, pipe or event: a HANDLE.
using NativeHandle = void*;
inline constexpr NativeHandle noNativeHandle = nullptr;

// A process: its process id (a DWORD).
using NativeProcessId = unsigned long;

}
