#pragma once

// Simulated sessions: a drawn web page or phone app whose screen is a list of elements. Frames are
// rendered with cairo on the render worker; every other operation edits or reads the element list.

#include "devices/device.hpp"
#include "devices/screen.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

namespace vellumcord {

class SimSession final : public DeviceSession {
public:
    SimSession(asio::io_context& io, asio::thread_pool& renderPool, SimDevice device);

    asio::awaitable<EncodedImage> captureFrame() override;
    asio::awaitable<ActionOutcome> navigate(const std::string& url) override;
    asio::awaitable<Resolution> resolve(const Aim& aim) override;
    asio::awaitable<ActionOutcome> tap(const Aimed& target) override;
    asio::awaitable<ActionOutcome> typeText(const Typing& typing) override;
    asio::awaitable<ActionOutcome> pressKey(const std::string& key, const std::vector<std::string>& modifiers) override;
    asio::awaitable<ActionOutcome> selectOption(const Aimed& element, const std::vector<std::string>& values) override;
    asio::awaitable<ActionOutcome> hover(const Aimed& element) override;
    asio::awaitable<ActionOutcome> navigateHistory(HistoryStep step) override;
    asio::awaitable<ActionOutcome> handleDialog(bool accept, const std::optional<std::string>& promptText) override;
    asio::awaitable<ActionOutcome> scroll(const std::string& direction) override;
    asio::awaitable<ActionOutcome> screenshot() override;
    asio::awaitable<ActionOutcome> tree() override;
    asio::awaitable<ActionOutcome> layout() override;
    asio::awaitable<ActionOutcome> tokens() override;
    asio::awaitable<ActionOutcome> compare() override;
    asio::awaitable<ActionOutcome> waitFor(const Waiting& waiting) override;
    void close() override { m_closed = true; }

private:
    void syncInfo() { m_device.info = m_info; }
    bool phone() const { return m_info.platform != "web"; }
    ActionOutcome refused(const std::string& what) const;

    asio::io_context& m_io;
    asio::thread_pool& m_renderPool;
    SimDevice m_device;
    bool m_closed = false;
};

class SimDrivers final : public DeviceDrivers {
public:
    SimDrivers(asio::io_context& io, asio::thread_pool& renderPool)
        : m_io(io)
        , m_renderPool(renderPool)
    {
    }
    asio::awaitable<Started> bootWeb(const std::string& id, const std::string& url) override;
    asio::awaitable<Started> attachPhone(const std::string& id, const std::string& platform, bool flutter) override;

private:
    asio::io_context& m_io;
    asio::thread_pool& m_renderPool;
};

} // namespace vellumcord
