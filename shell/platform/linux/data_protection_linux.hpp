#pragma once

// The Linux backend of data protection (platform/data_protection.hpp), as far as its tests reach
// into it: the key, the key file's place and the value format for a given key.
//
// A protected value is "v1:" + base64(nonce + secret box). The key is found on first use: in the
// Secret Service when one answers, else in the key file. One key per user: a key file found while
// the Secret Service answers is moved into it (and a key file whose key differs from the Secret
// Service's is kept there as a previous key, so every value stored under it stays readable).

#include "core/error.hpp"
#include "platform/data_protection.hpp"
#include "platform/linux/key_stores.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vellumcord::platform {

// The key file's usual place: $XDG_DATA_HOME (else ~/.local/share) / <applicationId> / "protect.key".
// Empty when neither names an absolute folder: there is then no key file, never a shared one.
std::filesystem::path defaultKeyFile(std::string_view applicationId);

// Why protection fails without a Secret Service when there is no place for the key file.
inline constexpr std::string_view noKeyFolderError
    = "Data protection is unavailable: no Secret Service answers and neither HOME nor XDG_DATA_HOME names a folder for the key file";

// The value format alone, for a given key.
std::string sealText(const ProtectKey& key, std::string_view text);
// Tries each key in turn.
Result<std::string> openValue(const std::vector<ProtectKey>& keys, std::string_view value);

}
