#include "agent/deck.hpp"

#include <algorithm>

namespace vellumcord {

std::string DeckState::allocateDeviceId(const std::string& platform)
{
    int number = ++m_nextNumber[platform];
    return platform + "-" + std::to_string(number);
}

void DeckState::add(std::shared_ptr<DeviceSession> session)
{
    m_sessions.push_back(std::move(session));
}

bool DeckState::remove(const std::string& id)
{
    auto it = std::find_if(m_sessions.begin(), m_sessions.end(), [&](const auto& s) { return s->info().id == id; });
    if (it == m_sessions.end())
        return false;
    auto session = std::move(*it);
    m_sessions.erase(it);
    session->close();
    return true;
}

void DeckState::closeAll()
{
    auto sessions = std::move(m_sessions);
    m_sessions.clear();
    for (auto& session : sessions)
        session->close();
}

std::shared_ptr<DeviceSession> DeckState::find(const std::string& id) const
{
    for (const auto& session : m_sessions) {
        if (session->info().id == id)
            return session;
    }
    return nullptr;
}

std::vector<DeviceInfo> DeckState::deviceInfos() const
{
    std::vector<DeviceInfo> infos;
    for (const auto& session : m_sessions)
        infos.push_back(session->info());
    return infos;
}

std::shared_ptr<DeviceSession> DeckState::resolve(const std::string& hint, const std::string& lastUsed) const
{
    if (!hint.empty()) {
        if (auto session = find(hint))
            return session;
        for (auto it = m_sessions.rbegin(); it != m_sessions.rend(); ++it) {
            if ((*it)->info().platform == hint)
                return *it;
        }
        return nullptr;
    }
    if (auto session = find(lastUsed))
        return session;
    return m_sessions.empty() ? nullptr : m_sessions.back();
}

} // namespace vellumcord
