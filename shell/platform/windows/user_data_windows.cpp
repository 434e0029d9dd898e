// The current user's folder for the application's data: %LOCALAPPDATA%\<applicationId>.

#include "user_windows.hpp"

#include "wide_text.hpp"

// windows.h before the headers that build on it.
#include <windows.h>

#include <shlobj.h>

namespace vellumcord::platform::windows {

Result<std::string> userDataDirectory(std::string_view applicationId)
{
    if (applicationId.empty() || applicationId == "." || applicationId == ".."
        || applicationId.find_first_of("\\/:*?\"<>|") != std::string_view::npos)
        return failedCall("userDataDirectory", ERROR_INVALID_NAME);
    wchar_t* folder = nullptr;
    const HRESULT result = ::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &folder);
    if (FAILED(result)) {
        ::CoTaskMemFree(folder);
        return failedCall("SHGetKnownFolderPath", static_cast<int>(HRESULT_CODE(result)));
    }
    std::string path = toUtf8(folder) + "\\" + std::string(applicationId);
    ::CoTaskMemFree(folder);
    return path;
}

}
