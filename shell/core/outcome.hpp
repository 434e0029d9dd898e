#pragma once

#include <string>
#include <utility>
#include <variant>

namespace vellumcord {

// A value or the error text that reaches the page.
template<typename T> class Outcome {
public:
    static Outcome success(T value) { return Outcome(std::move(value)); }
    static Outcome failure(std::string error) { return Outcome(Error { std::move(error) }); }

    bool ok() const { return std::holds_alternative<T>(m_state); }
    const T& value() const { return std::get<T>(m_state); }
    T& value() { return std::get<T>(m_state); }
    const std::string& error() const { return std::get<Error>(m_state).text; }

private:
    struct Error {
        std::string text;
    };
    explicit Outcome(T value)
        : m_state(std::move(value))
    {
    }
    explicit Outcome(Error error)
        : m_state(std::move(error))
    {
    }
    std::variant<T, Error> m_state;
};

}
