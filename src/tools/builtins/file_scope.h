// Which files the image tools may open. Arguments come from pages and recordings, so they
// never name a file by an arbitrary path: templates are named by their reference inside the
// template folder, and images to read must lie in the capture folder or the template folder
// (after every symbolic link is followed).
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tools::builtins::file_scope {

// The existing template file that a template id names: a bare name ("btn" is "btn.png") or
// a reference "templates/<name>" resolved inside the template folder (templates/
// template_root.h). Errors: "TEMPLATE_REF_INVALID" for a path (absolute, "..", a link
// leading out of the folder); "TEMPLATE_NOT_FOUND" when no such file exists or the template
// folder is not set.
std::expected<std::filesystem::path, std::string> template_file(std::string_view id);

enum class ImageRefError {
  NotFound,  // nothing readable there (also the empty text)
  Outside,   // not an absolute path, or it lies outside the capture and template folders
};

// The canonical path of an image file named by `image_ref`, an absolute path whose target,
// every link followed, is a regular file inside the capture folder or the template folder.
std::expected<std::filesystem::path, ImageRefError> readable_image(std::string_view image_ref);

}  // namespace tools::builtins::file_scope
