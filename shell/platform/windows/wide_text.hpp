#pragma once

// UTF-8 (the shell's text everywhere) to and from UTF-16 (the W calls of Windows). Shared by the
// Windows backend's files; nothing outside shell/platform/windows/ includes it.

#include <string>
#include <string_view>

namespace vellumcord::platform::windows {

// Nothing when `text` is not valid UTF-8: a broken name is refused, never passed on altered.
bool toWide(std::string_view text, std::wstring& wide);
std::string toUtf8(std::wstring_view wide);

}
