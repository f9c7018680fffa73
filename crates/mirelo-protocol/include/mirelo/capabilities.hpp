// What an adapter or an installed package can do: six flags, part of the adapter's
// answer to `initialize` and of catalog entries, package records, runtime statuses and
// adapter manifests.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace mirelo {

struct Capabilities {
    bool run_file = false;
    bool run_project = false;
    bool build = false;
    bool repl = false;
    bool format = false;
    bool diagnostics = false;

    friend bool operator==(const Capabilities&, const Capabilities&) = default;
};

// Writes all six keys. With nlohmann::ordered_json they come in declaration order; with
// nlohmann::json (the adapters' generic values) they come key-sorted.
template <class BasicJson> void to_json(BasicJson& j, const Capabilities& c) {
    j = BasicJson::object();
    j["run_file"] = c.run_file;
    j["run_project"] = c.run_project;
    j["build"] = c.build;
    j["repl"] = c.repl;
    j["format"] = c.format;
    j["diagnostics"] = c.diagnostics;
}

// Reads an object: an absent flag is false, unknown keys are ignored, a flag that is not
// a boolean (or a value that is not an object) throws the JSON library's type_error.
// Repeated keys are refused earlier, by the strict reader (mirelo/json_strict.hpp).
template <class BasicJson> void from_json(const BasicJson& j, Capabilities& c) {
    if (!j.is_object()) {
        throw BasicJson::type_error::create(
            302, std::string("invalid type: ") + j.type_name() + ", expected struct Capabilities",
            &j);
    }
    auto flag = [&j](const char* key) {
        auto it = j.find(key);
        return it == j.end() ? false : it->template get<bool>();
    };
    c.run_file = flag("run_file");
    c.run_project = flag("run_project");
    c.build = flag("build");
    c.repl = flag("repl");
    c.format = flag("format");
    c.diagnostics = flag("diagnostics");
}

// The desktop program's compact form: all six keys in declaration order.
std::string serialize_capabilities(const Capabilities& c);

} // namespace mirelo
