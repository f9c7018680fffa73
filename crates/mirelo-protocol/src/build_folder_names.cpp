/*
 * Builds a folder name prefix from the first 64 bytes of a run id, with an underscore for bytes
 * outside a small ASCII set: "a/b c" becomes a_b_c.
 */
#include "mirelo/build_folder_names.hpp"

namespace mirelo {

std::string safe_file_part(std::string_view run_id) {
    std::string safe;
    for (const char ch : run_id.substr(0, 64)) {
        const bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                        (ch >= '0' && ch <= '9') || ch == '.' || ch == '_' || ch == '-';
        safe += ok ? ch : '_';
    }
    return safe;
}

std::string build_folder_prefix(std::string_view run_id) {
    return std::string(kBuildFolderPrefix) + safe_file_part(run_id) + "-";
}

} // namespace mirelo
