#pragma once

// The daemon's live state: the control mode and the device sessions, in the order they started.

#include "core/control_mode.hpp"
#include "devices/device.hpp"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vellumcord {

class DeckState {
public:
    DeckState() = default;
    DeckState(const DeckState&) = delete;
    DeckState& operator=(const DeckState&) = delete;
    // Sessions still live end with the deck: no browser outlives the daemon's state.
    ~DeckState() { closeAll(); }

    ControlMode mode() const { return m_mode; }
    void setMode(ControlMode mode) { m_mode = mode; }

    // "web-1", "android-2": numbered per platform, never reused within a run.
    std::string allocateDeviceId(const std::string& platform);

    void add(std::shared_ptr<DeviceSession> session);
    // Takes the session off the deck and closes it.
    bool remove(const std::string& id);
    void closeAll();
    std::shared_ptr<DeviceSession> find(const std::string& id) const;
    bool empty() const { return m_sessions.empty(); }
    std::vector<DeviceInfo> deviceInfos() const;

    // The session a command works on: the one named by `hint` (a device id, or a platform for its
    // newest session), else `lastUsed` (the session the calling agent used last: each agent keeps
    // its own, so that one agent's command never lands on another's session), else the newest one.
    // Null when none fits.
    std::shared_ptr<DeviceSession> resolve(const std::string& hint, const std::string& lastUsed) const;

private:
    ControlMode m_mode = ControlMode::CoPilot;
    std::vector<std::shared_ptr<DeviceSession>> m_sessions;
    std::map<std::string, int> m_nextNumber;
};

} // namespace vellumcord
