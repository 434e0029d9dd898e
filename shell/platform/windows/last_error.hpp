#pragma once

// The error of a Windows call that failed, from GetLastError(). Shared by the Windows backend's
// files; nothing outside shell/platform/windows/ includes it.

#include "core/error.hpp"

#include <string>
#include <windows.h>

namespace vellumcord::platform::windows {

inline std::unexpected<Error> lastError(std::string call)
{
    return failedCall(std::move(call), static_cast<int>(::GetLastError()));
}

}
