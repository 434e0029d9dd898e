#pragma once

// The system's own names on Linux (chosen in shell/core/CMakeLists.txt; windows/ has the other).

namespace vellumcord {

// An open file, pipe or event: a descriptor.
using NativeHandle = int;
inline constexpr NativeHandle noNativeHandle = -1;

// A process: its pid.
using NativeProcessId = int;

}
