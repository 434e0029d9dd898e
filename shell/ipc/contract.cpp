/*
 * Carries answers and events from whichever thread made them to the page on the main thread, with
 * MainThreadGate as the way across. A Completion turns its first result into JSON text and posts
 * it; EventHub posts the payload and decides only on the main thread whether to deliver, keep or
 * drop it. Once the gate closes, both kinds are discarded.
 */
#include "ipc/contract.hpp"

#include <stdexcept>

namespace vellumcord {

std::shared_ptr<MainThreadGate> MainThreadGate::create(MainThreadPost post)
{
    // The private constructor rules out make_shared, and post needs a shared owner for
    // shared_from_this.
    return std::shared_ptr<MainThreadGate>(new MainThreadGate(std::move(post)));
}

MainThreadGate::MainThreadGate(MainThreadPost post)
    : m_post(std::move(post))
{
}

void MainThreadGate::post(std::function<void()> task)
{
    if (!isOpen())
        return;
    // Checked again when the task runs: it may have been posted just before the gate closed.
    m_post([gate = shared_from_this(), task = std::move(task)] {
        if (gate->isOpen())
            task();
    });
}

void MainThreadGate::close()
{
    m_open = false;
}

bool MainThreadGate::isOpen() const
{
    return m_open;
}

struct Completion::State {
    nlohmann::json id;
    std::string operation;
    ReplySink reply;
    std::shared_ptr<MainThreadGate> gate;
    std::atomic<bool> settled { false };

    void send(nlohmann::json message)
    {
        // The atomic exchange lets one caller through when several threads settle at once; moving
        // the reply out below relies on that.
        if (settled.exchange(true))
            return;
        message["id"] = id;
        // The text is made on the calling thread; only handing it to the page needs the main thread.
        gate->post([reply = std::move(reply), text = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)]() mutable {
            reply(std::move(text));
        });
    }

    // Runs when the last copy of the Completion goes. The task that send posts owns the reply and
    // the text, not this state, so it may run after the destructor. Replacing invalid UTF-8 keeps
    // dump from throwing on it here, which would end the program.
    ~State()
    {
        if (!settled)
            send({ { "ok", false }, { "error", operation + " ended without an answer" } });
    }
};

Completion::Completion(nlohmann::json id, std::string operation, ReplySink reply, std::shared_ptr<MainThreadGate> gate)
    : m_state(std::make_shared<State>())
{
    m_state->id = std::move(id);
    m_state->operation = std::move(operation);
    m_state->reply = std::move(reply);
    m_state->gate = std::move(gate);
}

void Completion::succeed(nlohmann::json value) const
{
    m_state->send({ { "ok", true }, { "value", std::move(value) } });
}

void Completion::fail(std::string error) const
{
    m_state->send({ { "ok", false }, { "error", std::move(error) } });
}

bool Completion::settled() const
{
    return m_state->settled;
}

void OperationTable::declare(Operation operation)
{
    if (find(operation.service, operation.name))
        throw std::logic_error(std::string(operation.service) + "." + std::string(operation.name) + " is declared twice");
    m_operations.push_back(std::move(operation));
}

// The pointer refers into the vector, so a later declare may invalidate it.
const Operation* OperationTable::find(std::string_view service, std::string_view name) const
{
    for (const auto& operation : m_operations) {
        if (operation.service == service && operation.name == name)
            return &operation;
    }
    return nullptr;
}

EventHub::EventHub(std::shared_ptr<MainThreadGate> gate)
    : m_gate(std::move(gate))
{
}

void EventHub::setSink(PageEventSink sink)
{
    m_sink = std::move(sink);
}

void EventHub::emit(std::string event, nlohmann::json payload, Unheard unheard)
{
    // The task holds a bare this, so the hub must outlive any task run while the gate is open.
    m_gate->post([this, event = std::move(event), payload = std::move(payload), unheard]() mutable {
        if (listenerCount(event) > 0)
            deliver(event, payload);
        else if (unheard == Unheard::KeepForFirstListener) {
            auto& kept = m_kept[event];
            // The 33rd unheard payload pushes out the first, leaving 2 to 33 in order.
            if (kept.size() == keptEventLimit)
                kept.erase(kept.begin());
            kept.push_back(std::move(payload));
        }
    });
}

void EventHub::listen(const std::string& event)
{
    ++m_listeners[event];
    auto kept = m_kept.find(event);
    if (kept == m_kept.end())
        return;
    // Taken out of the map before delivery, so each kept payload is replayed once even if the sink
    // calls back into listen.
    auto payloads = std::move(kept->second);
    m_kept.erase(kept);
    for (const auto& payload : payloads)
        deliver(event, payload);
}

void EventHub::unlisten(const std::string& event)
{
    auto found = m_listeners.find(event);
    if (found == m_listeners.end())
        return;
    // Zero counts are erased, so a surplus unlisten finds nothing and the unsigned count cannot
    // wrap.
    if (--found->second == 0)
        m_listeners.erase(found);
}

void EventHub::forgetListeners()
{
    // Kept payloads stay and wait for the next listener.
    m_listeners.clear();
}

std::size_t EventHub::listenerCount(const std::string& event) const
{
    auto found = m_listeners.find(event);
    return found == m_listeners.end() ? 0 : found->second;
}

void EventHub::deliver(const std::string& event, const nlohmann::json& payload)
{
    if (m_sink)
        m_sink(event, payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}
