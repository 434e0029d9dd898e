#include "bridge/outgoing_queue.hpp"

#include <algorithm>

namespace vellumcord {

bool OutgoingQueue::push(std::shared_ptr<const std::string> message)
{
    if (m_bytes > 0 && m_bytes + message->size() > m_limits.maxQueuedBytes)
        dropWaitingFrames();
    if (m_bytes > 0 && m_bytes + message->size() > m_limits.maxQueuedBytes)
        return false;
    append({ std::move(message), {} });
    return true;
}

void OutgoingQueue::pushFrame(const std::string& device, std::shared_ptr<const std::string> message)
{
    // The first entry may be on the wire already; only later ones may be replaced.
    for (size_t i = m_writing ? 1 : 0; i < m_entries.size(); ++i) {
        auto& entry = m_entries[i];
        if (entry.frameDevice != device)
            continue;
        if (m_bytes - entry.data->size() + message->size() > m_limits.maxQueuedBytes)
            return; // The waiting frame stays: a picture of the device goes out either way.
        m_bytes = m_bytes - entry.data->size() + message->size();
        m_peakBytes = std::max(m_peakBytes, m_bytes);
        entry.data = std::move(message);
        return;
    }
    if (!m_entries.empty() && m_bytes + message->size() > std::min(m_limits.frameBacklogBytes, m_limits.maxQueuedBytes))
        return;
    append({ std::move(message), device });
}

std::shared_ptr<const std::string> OutgoingQueue::startWrite()
{
    if (m_writing || m_entries.empty())
        return nullptr;
    m_writing = true;
    return m_entries.front().data;
}

void OutgoingQueue::written()
{
    if (!m_writing)
        return;
    m_writing = false;
    m_bytes -= m_entries.front().data->size();
    m_entries.pop_front();
}

size_t OutgoingQueue::clear()
{
    size_t freed = m_bytes;
    // Swap with an empty deque so its blocks go too, not only the messages.
    std::deque<Entry>().swap(m_entries);
    m_bytes = 0;
    m_writing = false;
    return freed;
}

size_t OutgoingQueue::frames() const
{
    return size_t(std::count_if(m_entries.begin(), m_entries.end(), [](const Entry& entry) { return !entry.frameDevice.empty(); }));
}

void OutgoingQueue::append(Entry entry)
{
    m_bytes += entry.data->size();
    m_peakBytes = std::max(m_peakBytes, m_bytes);
    m_entries.push_back(std::move(entry));
}

void OutgoingQueue::dropWaitingFrames()
{
    auto first = m_entries.begin() + (m_writing ? 1 : 0);
    auto kept = std::stable_partition(first, m_entries.end(), [](const Entry& entry) { return entry.frameDevice.empty(); });
    for (auto it = kept; it != m_entries.end(); ++it)
        m_bytes -= it->data->size();
    m_entries.erase(kept, m_entries.end());
}

} // namespace vellumcord
