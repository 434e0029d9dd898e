#pragma once

#include "ipc/contract.hpp"

#include <stdexcept>
#include <string>
#include <string_view>

namespace vellumcord {

// A call's non-empty text argument, or an error that names the operation and the argument.
const inline std::string& textArgument(const Call& call, const char* name, std::string_view operation)
{
    const auto value = call.args.find(name);
    if (value == call.args.end() || !value->is_string() || value->get_ref<const std::string&>().empty())
        throw std::invalid_argument(std::string(operation) + " needs a text '" + name + "'");
    return value->get_ref<const std::string&>();
}

}
