#pragma once

// One client's outgoing messages, with bounded memory: a client that stops reading cannot make the
// daemon grow. Frames are droppable (only the latest picture of a device matters); every other
// message must arrive, so a client that falls further behind than the bound is let go instead.

#include <cstddef>
#include <deque>
#include <memory>
#include <string>

namespace vellumcord {

struct QueueLimits {
    static constexpr size_t kDefaultMaxQueuedBytes = 32 * 1024 * 1024;
    // Smallest bound the command line accepts: room for the greeting and the clearances a new client is shown.
    static constexpr size_t kMinQueuedBytes = 64 * 1024;

    // Bytes a client may have waiting; a client further behind is dropped.
    size_t maxQueuedBytes = kDefaultMaxQueuedBytes;
    // A frame is dropped instead of queued while this many bytes already wait.
    size_t frameBacklogBytes = 2 * 1024 * 1024;
    // Largest message accepted from a client.
    size_t maxIncomingBytes = 1024 * 1024;
};

class OutgoingQueue {
public:
    explicit OutgoingQueue(QueueLimits limits)
        : m_limits(limits)
    {
    }

    // Queues a message that must arrive. Frames still waiting make room for it first; false when
    // it still does not fit, which means the client is further behind than the bound. A message
    // larger than the bound on its own is queued when nothing waits: the client is not behind.
    // Messages are shared, not copied: one broadcast is one buffer however many clients wait for it.
    [[nodiscard]] bool push(std::shared_ptr<const std::string> message);
    [[nodiscard]] bool push(std::string message) { return push(std::make_shared<const std::string>(std::move(message))); }
    // Queues a frame of `device`, replacing a waiting frame of the same device; dropped while the
    // client is behind.
    void pushFrame(const std::string& device, std::shared_ptr<const std::string> message);
    void pushFrame(const std::string& device, std::string message)
    {
        pushFrame(device, std::make_shared<const std::string>(std::move(message)));
    }

    // The next message to put on the wire, or null when one is on the wire already or none waits.
    // The message stays counted until written() is called.
    std::shared_ptr<const std::string> startWrite();
    void written();

    // Drops everything (the client is gone); returns the bytes given back.
    size_t clear();

    size_t bytes() const { return m_bytes; }
    // Most bytes that ever waited at once.
    size_t peakBytes() const { return m_peakBytes; }
    size_t size() const { return m_entries.size(); }
    size_t frames() const;
    const QueueLimits& limits() const { return m_limits; }

private:
    struct Entry {
        std::shared_ptr<const std::string> data;
        std::string frameDevice; // empty for messages that are not frames
    };

    void append(Entry entry);
    void dropWaitingFrames();

    QueueLimits m_limits;
    std::deque<Entry> m_entries;
    size_t m_bytes = 0;
    size_t m_peakBytes = 0;
    bool m_writing = false;
};

} // namespace vellumcord
