// Identity of the application as the desktop and the file system see it.
#pragma once

#include <string_view>

namespace framework {

// Reverse-DNS application identifier (desktop file, single-instance name, D-Bus names).
inline constexpr std::string_view kAppIdentifier = "org.pavro.Pavro";

// Human name of the application.
inline constexpr std::string_view kAppName = "Pavro";

// Name of the application's folder inside each per-user base directory
// (~/.config/pavro, ~/.local/share/pavro, ...).
inline constexpr std::string_view kAppDirName = "pavro";

// The version this binary was built as ("0.1.0"); never empty.
std::string_view build_version();

}  // namespace framework
