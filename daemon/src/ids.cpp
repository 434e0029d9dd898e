/*
 * Makes random version 4 UUID strings and reads the wall clock in milliseconds. The UUIDs come
 * from one generator, seeded once and shared under a mutex, so several threads may ask at once.
 */
#include "ids.hpp"

#include <array>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <random>

namespace vellumcord {

std::string randomUuid()
{
    static std::mutex mutex;
    static std::mt19937_64 generator { std::random_device {}() };
    std::array<uint8_t, 16> bytes {};
    {
        std::lock_guard lock(mutex);
        for (size_t i = 0; i < bytes.size(); i += 8) {
            uint64_t value = generator();
            for (size_t j = 0; j < 8; ++j)
                bytes[i + j] = static_cast<uint8_t>(value >> (j * 8));
        }
    }
    // Sets the version nibble to 4 and the variant bits to 10: 0xab in byte 6 becomes 0x4b, and
    // 0xff in byte 8 becomes 0xbf.
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3f) | 0x80);
    // 32 digits, 4 hyphens and the terminating null.
    char text[37];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0], bytes[1], bytes[2],
        bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14],
        bytes[15]);
    return text;
}

int64_t epochMillis()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

} // namespace vellumcord
