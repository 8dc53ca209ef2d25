#include "app/shell/hand_over_message.h"

#include <nlohmann/json.hpp>

namespace tavro {

std::optional<std::string> HandOverMessage::encode(const std::vector<std::string>& arguments) {
    if (arguments.size() > HandOverLimits::maximumArguments) return std::nullopt;
    const nlohmann::json message{{"arguments", arguments}};
    std::string line = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    line += '\n';
    if (line.size() > HandOverLimits::maximumLineBytes) return std::nullopt;
    return line;
}

std::optional<std::vector<std::string>> HandOverMessage::decode(std::string_view line) {
    if (line.size() > HandOverLimits::maximumLineBytes) return std::nullopt;
    const nlohmann::json message = nlohmann::json::parse(line, nullptr, false);
    if (message.is_discarded() || !message.is_object()) return std::nullopt;
    const auto found = message.find("arguments");
    if (found == message.end() || !found->is_array() || found->size() > HandOverLimits::maximumArguments) {
        return std::nullopt;
    }
    std::vector<std::string> arguments;
    arguments.reserve(found->size());
    for (const auto& argument : *found) {
        if (!argument.is_string()) return std::nullopt;
        arguments.push_back(argument.get<std::string>());
    }
    return arguments;
}

}  // namespace tavro
