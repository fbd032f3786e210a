#pragma once
// The built-in content files, embedded byte for byte at build time. Declared here, defined by a
// separate data target (ves_content_data, or a variant made with ves_content_data_library) so
// the final link chooses which content folder it carries.

#include <optional>
#include <string_view>
#include <vector>

namespace ves::content {

// The bytes of the embedded file with this name (e.g. "balance.toml"), or nothing.
std::optional<std::string_view> embedded_data(std::string_view file_name);

// Names of every embedded file, in ascending byte order.
std::vector<std::string_view> embedded_data_names();

}  // namespace ves::content
