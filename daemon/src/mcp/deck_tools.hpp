#pragma once

// The tools the daemon offers over MCP. `list_devices` is the endpoint's own: it reads the deck
// and is never held for clearance.

#include "agent/deck.hpp"
#include "mcp/tool_host.hpp"

namespace vellumcord {

class DeckTools final : public ToolHost {
public:
    explicit DeckTools(DeckState& deck)
        : m_deck(deck)
    {
    }

    Json tools() const override;
    bool offers(std::string_view tool) const override;
    boost::asio::awaitable<Json> call(std::shared_ptr<ToolCall> call) override;

private:
    Json listDevices() const;

    DeckState& m_deck;
};

} // namespace vellumcord
