#pragma once

#include "ipc/contract.hpp"

#include <stdexcept>
#include <string>
#include <string_view>

namespace vellumcord {

// A call's non-empty text argument, or an error that names the operation and the argument.
inline std::string const& textArgument(Call const& call, char const* name, std::string_view operation)
{
    auto const value = call.args.find(name);
    if (value == call.args.end() || !value->is_string() || value->get_ref<std::string const&>().empty())
        throw std::invalid_argument(std::string(operation) + " needs a text '" + name + "'");
    return value->get_ref<std::string const&>();
}

}
