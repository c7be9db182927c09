// Folders and files that are the user's alone. One rule for every folder this program keeps
// private: it is made with mode 0700 when missing; an existing one is accepted only when it
// is a folder (not a link to one) owned by this user, and narrowed to 0700 when others may
// enter it.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "base/fd.h"

namespace base {

// Opens the private folder `path` (relative to the open folder `dir_fd`, or to the current
// one with AT_FDCWD), creating it when missing. The error text names `path`: "<path>: <why>".
std::expected<UniqueFd, std::string> open_private_folder(int dir_fd,
                                                         const std::filesystem::path& path);
std::expected<UniqueFd, std::string> open_private_folder(const std::filesystem::path& path);

// The same, creating the missing folders above `path` first, each with mode 0700; the folders
// that already exist above it are used as they are.
std::expected<UniqueFd, std::string> make_private_folders(const std::filesystem::path& path);

enum class Links { not_followed, followed };

// Narrows a folder or regular file of this user's at `path` to its owner's bits (0700 at
// most). Anything else, another user's included, is left alone; so is a link, unless
// `links` says to narrow what it names. Answers whether the thing is now private.
bool narrow_to_owner(const std::filesystem::path& path, Links links = Links::not_followed);

}  // namespace base
