// The adapter manifest "manifest.toml" of an installed package: the language it serves,
// the adapter program with its command line, and the adapter's capabilities. The install
// from the PATH checks it, renders it and writes it into its staging folder; nothing in
// the system reads it back (package.json is what runs use).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mirelo/capabilities.hpp"
#include "mirelo/error.hpp"

namespace mirelo {

struct ManifestLanguage {
    std::string id;   // must not be blank
    std::string name; // must not be blank
    std::string version;
    std::string description;
    std::string author;
    std::vector<std::string> extensions; // without the dot; at least one
    std::vector<std::string> categories;

    friend bool operator==(const ManifestLanguage&, const ManifestLanguage&) = default;
};

struct ManifestAdapter {
    std::string protocol;   // exactly "mirelo-language/1"
    std::string executable; // a relative path inside the package
    std::vector<std::string> args;

    friend bool operator==(const ManifestAdapter&, const ManifestAdapter&) = default;
};

struct AdapterManifest {
    std::uint32_t schema_version = 1; // must be 1
    ManifestLanguage language;
    ManifestAdapter adapter;
    Capabilities capabilities;

    friend bool operator==(const AdapterManifest&, const AdapterManifest&) = default;
};

// Applies the manifest rules in order and reports the first that fails: InvalidManifest
// (schema version, blank id or name, no extension, executable blank, absolute or holding
// a drive, root or ".." component) or UnsupportedProtocol. The executable is judged by
// the Windows path rules, both separators alike, so "C:\x", "\x" and UNC forms are
// refused whatever the platform. Blanks count only for the tests; nothing is changed.
Result<void> validate_language_manifest(const AdapterManifest& manifest);

// The manifest as TOML in the writer's pretty form: schema_version, then the tables
// [language], [adapter] and [capabilities], each after an empty line, one line per field
// in declaration order; lists of two or more items over several lines. It neither
// validates nor fills in values. TomlSer when a text is not UTF-8.
Result<std::string> manifest_to_toml(const AdapterManifest& manifest);

} // namespace mirelo
