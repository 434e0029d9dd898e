#pragma once

// Web sessions in a real headless Chromium, one browser per session, driven over the DevTools
// protocol on the daemon's I/O thread. Frames and screenshots are the browser's own JPEG
// screenshots; taps are real mouse events at the matched element; the tree is the page's
// accessibility tree. Phone sessions stay simulated.

#include "devices/cdp.hpp"
#include "devices/chromium_process.hpp"
#include "devices/device.hpp"
#include "devices/sim_session.hpp"

#include <boost/asio/io_context.hpp>

#include <memory>
#include <optional>
#include <string>

namespace vellumcord {

class ChromiumSession final : public DeviceSession {
public:
    ChromiumSession(asio::io_context& io, DeviceInfo info, ChromiumProcess process);
    ~ChromiumSession() override { close(); }

    // Attaches to a fresh page and prepares it (size, demo site); then loads the address.
    asio::awaitable<void> open();
    asio::awaitable<std::optional<ActionError>> load(const std::string& url);

    asio::awaitable<EncodedImage> captureFrame() override;
    asio::awaitable<ActionOutcome> navigate(const std::string& url) override;
    asio::awaitable<ActionOutcome> tap(const std::string& target) override;
    asio::awaitable<ActionOutcome> typeText(const std::string& text) override;
    asio::awaitable<ActionOutcome> scroll(const std::string& direction) override;
    asio::awaitable<ActionOutcome> screenshot() override;
    asio::awaitable<ActionOutcome> tree() override;
    asio::awaitable<ActionOutcome> layout() override;
    asio::awaitable<ActionOutcome> tokens() override;
    asio::awaitable<ActionOutcome> compare() override;
    asio::awaitable<ActionOutcome> waitFor(const std::string& text) override;
    void close() override;

    pid_t browserPid() const { return m_process.pid(); }

private:
    void eventReceived(const std::string& method, const Json& params, const std::string& sessionId);
    // The helpers' isolated world in the page's current document, made when first needed.
    asio::awaitable<int64_t> world();
    // Runs `expression` in that world: nothing the page defines is seen there.
    asio::awaitable<Json> evaluate(const std::string& expression);
    asio::awaitable<std::string> capture();
    ActionOutcome browserFailure(const CdpError& error) const;

    asio::io_context& m_io;
    ChromiumProcess m_process;
    std::shared_ptr<CdpConnection> m_cdp;
    std::string m_page;                    // the page's DevTools session
    std::optional<int64_t> m_world;        // execution context of the helpers' world, until the page navigates
    std::optional<std::string> m_baseline; // Base64 JPEG of the last screenshot that carried a picture
    bool m_closed = false;
};

class ChromiumDrivers final : public DeviceDrivers {
public:
    ChromiumDrivers(asio::io_context& io, asio::thread_pool& renderPool, ChromiumLaunch launch)
        : m_io(io)
        , m_phones(io, renderPool)
        , m_launch(std::move(launch))
    {
    }
    asio::awaitable<Started> bootWeb(const std::string& id, const std::string& url) override;
    asio::awaitable<Started> attachPhone(const std::string& id, const std::string& platform, bool flutter) override;

private:
    asio::io_context& m_io;
    SimDrivers m_phones;
    ChromiumLaunch m_launch;
};

} // namespace vellumcord
