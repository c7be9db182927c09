// Files that are the user's alone: what the web view stores (the pages' storage, with the
// recordings and the keys and text a user typed) and its caches.
#pragma once

#include <filesystem>

namespace framework {

// From now on this process and the processes it starts create files readable by the user
// alone (the file-creation mask 077).
void create_private_files();

// Narrows what is already below `root` (and `root` itself): this user's folders to 0700
// and files to 0600, owner bits kept. Links are not followed; what another user owns is left
// alone. A missing `root` is no error.
void make_private(const std::filesystem::path& root);

}  // namespace framework
