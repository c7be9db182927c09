#pragma once
// Writing a verified update package for the desktop's opener: a fresh private folder
// (mkdtemp, 0700) in the temporary directory, and in it one file under a fixed name chosen
// here, never taken from the package URL, created exclusively, never through a link, 0600.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string_view>

namespace updater {

inline constexpr std::string_view kPackageFolderPrefix = "pavro-update-";
inline constexpr std::string_view kPackageFileName = "pavro-update.deb";

// Writes `bytes` to "<temp_dir>/pavro-update-XXXXXX/pavro-update.deb" in one write and flushes
// it to the disk. On failure nothing is left behind and the error is the system's text.
std::expected<std::filesystem::path, std::string> write_private_package(
    const std::filesystem::path& temp_dir, std::span<const std::uint8_t> bytes);

}  // namespace updater
