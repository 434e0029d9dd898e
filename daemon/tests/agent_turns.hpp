#pragma once

// What the end-to-end tests say to the scripted agent and read back from the bridge: a chat, a mode
// switch, and the log entry of an action.

#include "daemon_process.hpp"
#include "ws_client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace vellumcord::testing {

inline void sendChat(WsClient& client, const std::string& text)
{
    client.send({ { "type", "chat" }, { "text", text }, { "paths", Json::array() } });
}

// Switches the control mode and waits until the bridge says it changed.
inline void switchMode(WsClient& client, const std::string& mode)
{
    client.send({ { "type", "setMode" }, { "mode", mode } });
    ASSERT_TRUE(client.waitFor([&](const Json& m) { return m["type"] == "modeChanged" && m["mode"] == mode; }));
}

// The next logged action of this type, or null (and a failure naming it, with the daemon's log).
inline Json loggedAction(WsClient& client, DaemonProcess& daemon, const std::string& actionType, std::chrono::milliseconds timeout)
{
    auto entry
        = client.waitFor([&](const Json& m) { return m["type"] == "actionLogged" && m["entry"]["action"]["type"] == actionType; }, timeout);
    EXPECT_TRUE(entry) << "no log entry for " << actionType << "\n" << daemon.stderrText();
    return entry ? (*entry)["entry"] : Json();
}

} // namespace vellumcord::testing
