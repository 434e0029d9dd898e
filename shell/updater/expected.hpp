#pragma once

#include <string>
#include <utility>
#include <variant>

namespace vellumcord::updater {

// Why an update step failed, in words the operator reads after "Update check failed: ".
struct Failure {
    std::string message;
};

struct Done { };

// A value or the failure that prevented it.
template<typename T> class Expected {
public:
    Expected(T value)
        : m_state(std::move(value))
    {
    }
    Expected(Failure failure)
        : m_state(std::move(failure))
    {
    }

    bool ok() const { return std::holds_alternative<T>(m_state); }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<T>(m_state); }
    const T& value() const& { return std::get<T>(m_state); }
    T&& value() && { return std::get<T>(std::move(m_state)); }
    const std::string& error() const { return std::get<Failure>(m_state).message; }

private:
    std::variant<T, Failure> m_state;
};

using Status = Expected<Done>;

inline Failure fail(std::string message)
{
    return Failure { std::move(message) };
}

}
