/*
 * Writes a Capabilities record as compact JSON, keeping its key order.
 */
#include "mirelo/capabilities.hpp"

namespace mirelo {

std::string serialize_capabilities(const Capabilities& c) {
    return nlohmann::ordered_json(c).dump();
}

} // namespace mirelo
