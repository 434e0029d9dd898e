#include "core/native_handle.hpp"

#include <algorithm>
#include <windows.h>

namespace vellumcord {

NativeHandle standardErrorHandle()
{
    HANDLE handle = ::GetStdHandle(STD_ERROR_HANDLE);
    return handle == INVALID_HANDLE_VALUE ? noNativeHandle : handle;
}

bool writeAll(NativeHandle handle, std::string_view bytes)
{
    if (handle == noNativeHandle)
        return false;
    while (!bytes.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(handle, bytes.data(), chunk, &written, nullptr))
            return false;
        bytes.remove_prefix(written);
    }
    return true;
}

}
