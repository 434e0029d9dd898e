#pragma once

// The Windows backend's per-user services: the "vellumcord" scheme's registration
// (url_scheme_windows.cpp), the user-data folder (user_data_windows.cpp) and the hand-over of a
// callback address to the running cockpit (instance_pipe_windows.cpp). Windows-only; the Linux
// build has its own forms of each (a desktop entry, XDG folders, the application's D-Bus name).
// Data protection (DPAPI) is behind platform/data_protection.hpp.

#include "platform/process.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace vellumcord::platform::windows {

// Registers `scheme` for the current user under HKCU\Software\Classes\<scheme>: its default value
// "URL:<scheme> protocol" and an empty "URL Protocol"; DefaultIcon = "<executable>,0"; and
// shell\open\command = "\"<executable>\" \"%1\"". Registering again overwrites the values.
Status registerUrlScheme(std::string_view scheme, std::string_view executable);
// Removes the whole key; a scheme that is not registered is no error.
Status unregisterUrlScheme(std::string_view scheme);

// The current user's folder for the application's data: %LOCALAPPDATA%\<applicationId> (the known
// folder, not the variable). Not created here.
Result<std::string> userDataDirectory(std::string_view applicationId);

// The named pipe a running cockpit listens on for callback addresses from a second start:
// \\.\pipe\<applicationId>-<the user's SID>, open to the current user alone, local clients only.
Result<std::wstring> instancePipeName(std::string_view applicationId);

// The running cockpit's side: a thread that takes one address per connection and hands it to
// `onAddress` (on that thread). Fails when another process already listens under the name.
class InstanceListener {
public:
    static Result<std::unique_ptr<InstanceListener>> listen(std::string_view applicationId, std::function<void(std::string)> onAddress);
    InstanceListener(OwnedHandle firstPipe, std::wstring name, OwnedHandle stop, std::function<void(std::string)> onAddress);
    InstanceListener(const InstanceListener&) = delete;
    InstanceListener& operator=(const InstanceListener&) = delete;
    ~InstanceListener();

private:
    void serve(OwnedHandle pipe);

    std::wstring m_name;
    OwnedHandle m_stop;
    std::function<void(std::string)> m_onAddress;
    std::thread m_thread;
};

// The second start's side: hands `address` to the running cockpit. True when it took it; false
// when none listens (this start then opens its own window). The listener must run as the same
// user: a pipe of that name held by anyone else is refused, so no address reaches it.
Result<bool> handOverToRunningInstance(std::string_view applicationId, std::string_view address);

// The longest address handed over; a longer one is refused by both sides.
inline constexpr std::size_t longestHandedOverAddress = 8 * 1024;

}
