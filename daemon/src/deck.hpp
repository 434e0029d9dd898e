#pragma once

// The daemon's live state: the control mode and the device sessions, in the order they started.

#include "control.hpp"
#include "screen.hpp"

#include <map>
#include <string>
#include <vector>

namespace vellumcord {

class DeckState {
public:
    ControlMode mode() const { return m_mode; }
    void setMode(ControlMode mode) { m_mode = mode; }

    // "web-1", "android-2": numbered per platform, never reused within a run.
    std::string allocateDeviceId(const std::string& platform);

    SimDevice& add(SimDevice device);
    bool remove(const std::string& id);
    SimDevice* find(const std::string& id);
    const std::vector<SimDevice>& devices() const { return m_devices; }
    std::vector<DeviceInfo> deviceInfos() const;

    // The session a command works on: the one named by `hint` (a device id, or a platform for its
    // newest session), else the session used last, else the newest one. Null when none fits.
    SimDevice* resolve(const std::string& hint);
    void setCurrent(const std::string& id) { m_current = id; }

private:
    ControlMode m_mode = ControlMode::CoPilot;
    std::vector<SimDevice> m_devices;
    std::map<std::string, int> m_nextNumber;
    std::string m_current;
};

} // namespace vellumcord
