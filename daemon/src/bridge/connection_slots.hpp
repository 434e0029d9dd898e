#pragma once

// The listener's connection slots: how many connections are open (from accept until they finish)
// and how many of them are the MCP endpoint's. Each connection holds a lease on its slot that
// gives it back exactly once, whichever kind of connection ends up holding it.

#include <functional>
#include <memory>
#include <utility>

namespace vellumcord {

// Shared by the server and its connections, so that a connection outliving the server never
// reaches back into it.
struct ConnectionSlots {
    unsigned open = 0;
    unsigned limit = 64;
    // MCP connections open, and how many of the slots they may hold: the rest stay for the
    // bridge's clients, so that agents can never lock the operator's page out.
    unsigned mcpOpen = 0;
    unsigned mcpLimit = 48;
    // Called when a connection finishes; the server resumes accepting through it.
    std::function<void()> freed;
};

class SlotLease {
public:
    SlotLease() = default;
    // Takes one slot.
    explicit SlotLease(std::shared_ptr<ConnectionSlots> slots)
        : m_slots(std::move(slots))
    {
        ++m_slots->open;
    }
    SlotLease(SlotLease&& other) noexcept
        : m_slots(std::exchange(other.m_slots, nullptr))
    {
    }
    SlotLease& operator=(SlotLease&& other) noexcept
    {
        if (this != &other) {
            release();
            m_slots = std::exchange(other.m_slots, nullptr);
        }
        return *this;
    }
    SlotLease(const SlotLease&) = delete;
    SlotLease& operator=(const SlotLease&) = delete;
    ~SlotLease() { release(); }

    // Gives the slot back; later calls do nothing.
    void release()
    {
        auto slots = std::exchange(m_slots, nullptr);
        if (!slots)
            return;
        --slots->open;
        if (slots->freed)
            slots->freed();
    }
    ConnectionSlots* slots() const { return m_slots.get(); }

private:
    std::shared_ptr<ConnectionSlots> m_slots;
};

} // namespace vellumcord
