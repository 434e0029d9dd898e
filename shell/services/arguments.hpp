#pragma once

// Reading a call's arguments. A reader returns the argument, or the refusal the page gets for a
// missing or malformed one; an operation hands the first refusal to its completion and returns,
// before it does anything:
//
//     auto id = textArgument(call, "id", "notification.withdraw");
//     if (!id)
//         return call.complete.fail(id.error());

#include "core/error.hpp"
#include "ipc/contract.hpp"

#include <string>
#include <string_view>

namespace vellumcord {

enum class EmptyText {
    Refused,
    Accepted,
};

// The text argument `name`, or `refusal` when it is absent or not a text (or empty, unless accepted).
inline Result<std::string> textArgument(const Call& call, std::string_view name, EmptyText empty, std::string_view refusal)
{
    const auto value = call.args.find(name);
    if (value == call.args.end() || !value->is_string() || (empty == EmptyText::Refused && value->get_ref<const std::string&>().empty()))
        return fail(std::string(refusal));
    return value->get<std::string>();
}

// A non-empty text argument, refused in words that name the operation and the argument
// ("notification.notify needs a text 'id'").
inline Result<std::string> textArgument(const Call& call, std::string_view name, std::string_view operation)
{
    return textArgument(call, name, EmptyText::Refused, std::string(operation) + " needs a text '" + std::string(name) + "'");
}

// The first refusal among the arguments read, in their order; none when every one was read.
template<typename... T> const Error* firstRefusal(const Result<T>&... arguments)
{
    const Error* refusal = nullptr;
    ((refusal = refusal || arguments ? refusal : &arguments.error()), ...);
    return refusal;
}

}
