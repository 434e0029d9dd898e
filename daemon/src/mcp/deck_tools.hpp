#pragma once

// The tools the daemon offers over MCP: every command of the table offered as a tool, each call
// checked against the tool's schema, cleared by the operator through the one clearance gate (the
// card names the agent and the exact call) and performed and logged as the scripted agent's are;
// and `list_devices`, the endpoint's own, which reads the deck and is never held.

#include "agent/deck.hpp"
#include "agent/gate.hpp"
#include "mcp/tool_host.hpp"

namespace vellumcord {

class DeckTools final : public ToolHost {
public:
    DeckTools(DeckState& deck, ClearanceGate& gate)
        : m_deck(deck)
        , m_gate(gate)
    {
    }

    Json tools() const override;
    bool offers(std::string_view tool) const override;
    boost::asio::awaitable<Json> call(std::shared_ptr<ToolCall> call) override;

private:
    Json listDevices() const;

    DeckState& m_deck;
    ClearanceGate& m_gate;
};

} // namespace vellumcord
