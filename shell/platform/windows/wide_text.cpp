/*
 * Converts between UTF-8 and UTF-16 in two passes, one to measure and one to fill a string of that
 * size.
 */
#include "wide_text.hpp"

#include <windows.h>

namespace vellumcord::platform::windows {

bool toWide(std::string_view text, std::wstring& wide)
{
    wide.clear();
    // Handled first because the Windows call treats a length of zero as an error.
    if (text.empty())
        return true;
    const int size = static_cast<int>(text.size());
    const int length = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
    if (length <= 0)
        return false;
    wide.resize(static_cast<std::size_t>(length));
    return ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), length) == length;
}

std::string toUtf8(std::wstring_view wide)
{
    if (wide.empty())
        return {};
    const int size = static_cast<int>(wide.size());
    // Lengths count code units, not characters: "é" is one wide unit and two bytes. If measuring
    // fails, the result is empty.
    const int length = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
    if (length > 0)
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, text.data(), length, nullptr, nullptr);
    return text;
}

}
