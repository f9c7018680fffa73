/*
 * Parses JSON text into either of the library's two object types, refusing a byte-order mark,
 * comments, trailing text and repeated keys. Both public functions share one template, which
 * watches keys through the parser's callback while the value is built. A repeated key is reported
 * after the parse, so a syntax error anywhere in the text takes precedence.
 */
#include "mirelo/json_strict.hpp"

#include <set>
#include <vector>

namespace mirelo {

namespace {

template <class Json>
std::expected<Json, std::string> parse_strict(std::string_view text) {
    // The library would silently skip this mark, so it has to be caught before parsing.
    if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
        static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF) {
        return std::unexpected<std::string>("unexpected byte-order mark");
    }
    // One set of keys per open object; the parser reports keys in document order.
    std::vector<std::set<std::string>> open_objects;
    std::string duplicate;
    bool has_duplicate = false;
    auto on_event = [&](int, typename Json::parse_event_t event, Json& parsed) {
        using E = typename Json::parse_event_t;
        switch (event) {
        case E::object_start: open_objects.emplace_back(); break;
        case E::object_end:
            if (!open_objects.empty()) {
                open_objects.pop_back();
            }
            break;
        case E::key:
            if (!open_objects.empty() && parsed.is_string()) {
                const auto& key = parsed.template get_ref<const std::string&>();
                // Keys are compared within one object: {"a":{"x":1},"x":2} passes, while
                // {"a":1,"a":2} is refused with key a. The first repetition found is the one
                // reported.
                if (!open_objects.back().insert(key).second && !has_duplicate) {
                    has_duplicate = true;
                    duplicate = key;
                }
            }
            break;
        default: break;
        }
        // False would make the parser discard the value.
        return true;
    };
    try {
        Json value = Json::parse(text.begin(), text.end(), on_event, true, false);
        if (has_duplicate) {
            return std::unexpected<std::string>("duplicate key `" + duplicate + "`");
        }
        return value;
    } catch (const typename Json::exception& e) {
        return std::unexpected<std::string>(e.what());
    }
}

} // namespace

std::expected<nlohmann::json, std::string> parse_json_strict(std::string_view text) {
    return parse_strict<nlohmann::json>(text);
}

std::expected<nlohmann::ordered_json, std::string> parse_ordered_json_strict(std::string_view text) {
    return parse_strict<nlohmann::ordered_json>(text);
}

} // namespace mirelo
