#include "core/ids.hpp"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <chrono>

namespace vellumcord {

std::string randomUuid()
{
    // Boost's random generator draws from the system's secure source (getrandom); one per thread,
    // as a generator is not safe to share.
    thread_local boost::uuids::random_generator generator;
    return boost::uuids::to_string(generator());
}

int64_t epochMillis()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

} // namespace vellumcord
