#include "core/protocol/protocol_json.h"

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/protocol/ipc_protocol_error.h"

namespace tavro {
namespace {

using Json = nlohmann::json;

// Builds the document like the library's own DOM builder, refusing a
// duplicate key or a limit as soon as it is seen: returning false stops the
// parser, so nothing after the refusal is read.
class BoundedDomBuilder {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    explicit BoundedDomBuilder(Json& root) : root_(root) {}

    bool null() { return add(nullptr); }
    bool boolean(bool value) { return add(value); }
    bool number_integer(number_integer_t value) { return add(value); }
    bool number_unsigned(number_unsigned_t value) { return add(value); }
    bool number_float(number_float_t value, const string_t&) { return add(value); }
    bool string(string_t& value) { return add(std::move(value)); }
    bool binary(binary_t&) { return false; }  // JSON text has no binary values

    bool start_object(std::size_t) { return open(Json::value_t::object); }
    bool start_array(std::size_t) { return open(Json::value_t::array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(string_t& name) {
        if (name.size() > ProtocolJsonLimits::maxKeyBytes) return false;
        auto& members = stack_.back()->get_ref<Json::object_t&>();
        if (members.size() >= ProtocolJsonLimits::maxObjectMembers) return false;
        auto [it, inserted] = members.emplace(std::move(name), nullptr);
        if (!inserted) return false;
        member_ = &it->second;
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    // Where the next value goes: the root, the end of the open array, or the
    // member whose key came last.
    template <class Value>
    Json* place(Value&& value) {
        if (stack_.empty()) {
            root_ = Json(std::forward<Value>(value));
            return &root_;
        }
        Json& container = *stack_.back();
        if (container.is_array()) {
            auto& elements = container.get_ref<Json::array_t&>();
            if (elements.size() >= ProtocolJsonLimits::maxArrayElements) return nullptr;
            elements.emplace_back(std::forward<Value>(value));
            return &elements.back();
        }
        *member_ = Json(std::forward<Value>(value));
        return member_;
    }

    template <class Value>
    bool add(Value&& value) {
        return place(std::forward<Value>(value)) != nullptr;
    }

    bool open(Json::value_t type) {
        if (stack_.size() >= ProtocolJsonLimits::maxDepth) return false;
        Json* container = place(type);
        if (container == nullptr) return false;
        stack_.push_back(container);
        return true;
    }

    bool close() {
        stack_.pop_back();
        return true;
    }

    Json& root_;
    // The open containers. An element's address stays valid while it is
    // open: its parent gets no further element until it is closed.
    std::vector<Json*> stack_;
    Json* member_ = nullptr;
};

}  // namespace

nlohmann::json parseProtocolJson(std::string_view text) {
    Json root;
    BoundedDomBuilder builder(root);
    bool parsed = false;
    try {
        parsed = Json::sax_parse(text.begin(), text.end(), &builder);
    } catch (const Json::exception&) {
        parsed = false;
    }
    if (!parsed) throw IPCProtocolError::malformedJSON();
    return root;
}

}  // namespace tavro
