#include "deck.hpp"

#include <algorithm>

namespace vellumcord {

std::string DeckState::allocateDeviceId(const std::string& platform)
{
    int number = ++m_nextNumber[platform];
    return platform + "-" + std::to_string(number);
}

SimDevice& DeckState::add(SimDevice device)
{
    m_current = device.info.id;
    m_devices.push_back(std::move(device));
    return m_devices.back();
}

bool DeckState::remove(const std::string& id)
{
    auto it = std::find_if(m_devices.begin(), m_devices.end(), [&](const SimDevice& d) { return d.info.id == id; });
    if (it == m_devices.end())
        return false;
    m_devices.erase(it);
    return true;
}

SimDevice* DeckState::find(const std::string& id)
{
    for (auto& device : m_devices) {
        if (device.info.id == id)
            return &device;
    }
    return nullptr;
}

std::vector<DeviceInfo> DeckState::deviceInfos() const
{
    std::vector<DeviceInfo> infos;
    for (const auto& device : m_devices)
        infos.push_back(device.info);
    return infos;
}

SimDevice* DeckState::resolve(const std::string& hint)
{
    if (!hint.empty()) {
        if (SimDevice* device = find(hint))
            return device;
        for (auto it = m_devices.rbegin(); it != m_devices.rend(); ++it) {
            if (it->info.platform == hint)
                return &*it;
        }
        return nullptr;
    }
    if (SimDevice* device = find(m_current))
        return device;
    return m_devices.empty() ? nullptr : &m_devices.back();
}

} // namespace vellumcord
