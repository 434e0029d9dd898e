#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace vellumcord {

// A queue that holds one value at a time between several producers and one consumer: send()
// waits until the consumer has taken the previous value. The channel closes for the consumer
// once every producer has said it is done and the last value has been taken.
template<typename T> class HandoffChannel {
public:
    explicit HandoffChannel(int producers)
        : m_producers(producers)
    {
    }

    // Waits for the slot to be free. Returns false, dropping the value, once the consumer has gone.
    bool send(T value)
    {
        {
            std::unique_lock lock(m_mutex);
            yieldWhile(lock, [this] { return !m_slot || m_consumerGone; });
            m_slotFree.wait(lock, [this] { return !m_slot || m_consumerGone; });
            if (m_consumerGone)
                return false;
            m_slot.emplace(std::move(value));
        }
        m_slotFilled.notify_one();
        return true;
    }

    void producerDone()
    {
        {
            std::lock_guard lock(m_mutex);
            --m_producers;
        }
        m_slotFilled.notify_one();
    }

    // The next value, or nothing once every producer is done and the slot is empty.
    std::optional<T> receive()
    {
        std::optional<T> value;
        {
            std::unique_lock lock(m_mutex);
            yieldWhile(lock, [this] { return m_slot || m_producers == 0; });
            m_slotFilled.wait(lock, [this] { return m_slot || m_producers == 0; });
            if (!m_slot)
                return std::nullopt;
            value = std::exchange(m_slot, std::nullopt);
        }
        m_slotFree.notify_one();
        return value;
    }

    // The consumer stops listening: waiting and later producers drop their values and go on.
    void consumerGone()
    {
        {
            std::lock_guard lock(m_mutex);
            m_consumerGone = true;
            m_slot.reset();
        }
        m_slotFree.notify_all();
    }

private:
    // A handover is usually a few microseconds away: giving the processor to the other side a
    // few times costs far less than sleeping on the condition and being woken for every line.
    template<typename Ready> static void yieldWhile(std::unique_lock<std::mutex>& lock, Ready ready)
    {
        for (int attempt = 0; attempt < 16 && !ready(); ++attempt) {
            lock.unlock();
            std::this_thread::yield();
            lock.lock();
        }
    }

    std::mutex m_mutex;
    // Producers wait on the first, the consumer on the second, so a handover wakes one thread only.
    std::condition_variable m_slotFree;
    std::condition_variable m_slotFilled;
    std::optional<T> m_slot;
    int m_producers;
    bool m_consumerGone { false };
};

}
