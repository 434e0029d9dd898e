// The "vellumcord" scheme's registration for the current user, under HKCU\Software\Classes\<scheme>.

#include "user_windows.hpp"

#include "last_error.hpp"
#include "wide_text.hpp"

#include <windows.h>

#include <algorithm>

namespace vellumcord::platform::windows {

namespace {

std::unexpected<Error> failed(std::string call, LSTATUS status)
{
    return failedCall(std::move(call), static_cast<int>(status));
}

// A scheme is letters, digits, "+", "-" and ".", beginning with a letter: nothing that could name
// another key.
bool isSchemeName(std::string_view scheme)
{
    if (scheme.empty() || !((scheme[0] >= 'a' && scheme[0] <= 'z') || (scheme[0] >= 'A' && scheme[0] <= 'Z')))
        return false;
    return std::all_of(scheme.begin(), scheme.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    });
}

// One open registry key, closed on every path.
class RegistryKey {
public:
    ~RegistryKey()
    {
        if (m_key)
            ::RegCloseKey(m_key);
    }
    Status create(HKEY parent, const std::wstring& path)
    {
        const LSTATUS status = ::RegCreateKeyExW(parent, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &m_key, nullptr);
        if (status != ERROR_SUCCESS)
            return failed("RegCreateKeyExW", status);
        return Done {};
    }
    // `name` null: the key's default value.
    Status set(const wchar_t* name, const std::wstring& value)
    {
        const auto bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
        const LSTATUS status = ::RegSetValueExW(m_key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), bytes);
        if (status != ERROR_SUCCESS)
            return failed("RegSetValueExW", status);
        return Done {};
    }

private:
    HKEY m_key { nullptr };
};

std::wstring classesKey(const std::wstring& scheme)
{
    return L"Software\\Classes\\" + scheme;
}

}

Status registerUrlScheme(std::string_view scheme, std::string_view executable)
{
    std::wstring wideScheme, wideExecutable;
    if (!isSchemeName(scheme) || !toWide(scheme, wideScheme))
        return failedCall("registerUrlScheme", ERROR_INVALID_NAME);
    // A path holds no double quote on Windows; one here would break the command's quoting.
    if (executable.empty() || executable.find('"') != std::string_view::npos || !toWide(executable, wideExecutable))
        return failedCall("registerUrlScheme", ERROR_BAD_PATHNAME);

    RegistryKey root, icon, command;
    const std::wstring path = classesKey(wideScheme);
    for (auto status : { root.create(HKEY_CURRENT_USER, path), root.set(nullptr, L"URL:" + wideScheme + L" protocol"),
             root.set(L"URL Protocol", L""), icon.create(HKEY_CURRENT_USER, path + L"\\DefaultIcon"),
             icon.set(nullptr, wideExecutable + L",0"), command.create(HKEY_CURRENT_USER, path + L"\\shell\\open\\command"),
             command.set(nullptr, L"\"" + wideExecutable + L"\" \"%1\"") }) {
        if (!status)
            return status;
    }
    return Done {};
}

Status unregisterUrlScheme(std::string_view scheme)
{
    std::wstring wideScheme;
    if (!isSchemeName(scheme) || !toWide(scheme, wideScheme))
        return failedCall("unregisterUrlScheme", ERROR_INVALID_NAME);
    const LSTATUS status = ::RegDeleteTreeW(HKEY_CURRENT_USER, classesKey(wideScheme).c_str());
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
        return failed("RegDeleteTreeW", status);
    return Done {};
}

}
