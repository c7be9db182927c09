#include "tools/builtins/file_scope.h"

#include <optional>
#include <vector>

#include "base/path_scope.h"
#include "perception/opencv_shim.h"
#include "screen/capture.h"
#include "templates/template_root.h"

namespace tools::builtins::file_scope {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> canonical_folder(const std::optional<fs::path>& folder) {
  if (!folder) return std::nullopt;
  std::error_code ec;
  fs::path c = fs::canonical(*folder, ec);
  if (ec) return std::nullopt;
  return c;
}

}  // namespace

std::expected<fs::path, std::string> template_file(std::string_view id) {
  auto resolved = templates::resolve_template_ref(id);
  if (!resolved) {
    if (resolved.error() == templates::kTemplateRefInvalid)
      return std::unexpected(std::string(templates::kTemplateRefInvalid));
    return std::unexpected(std::string(perception::kTemplateNotFound));
  }
  std::error_code ec;
  if (!fs::is_regular_file(*resolved, ec) || ec)
    return std::unexpected(std::string(perception::kTemplateNotFound));
  return *resolved;
}

std::expected<fs::path, ImageRefError> readable_image(std::string_view image_ref) {
  if (image_ref.empty()) return std::unexpected(ImageRefError::NotFound);
  if (image_ref.find('\0') != std::string_view::npos)
    return std::unexpected(ImageRefError::Outside);
  const fs::path given{std::string(image_ref)};
  if (!given.is_absolute()) return std::unexpected(ImageRefError::Outside);
  for (const fs::path& part : given)
    if (part == "..") return std::unexpected(ImageRefError::Outside);

  std::error_code ec;
  const fs::path real = fs::canonical(given, ec);
  if (ec) return std::unexpected(ImageRefError::NotFound);

  std::vector<fs::path> roots;
  if (auto captures = screen::capture_folder())
    if (auto c = canonical_folder(*captures)) roots.push_back(*c);
  if (auto c = canonical_folder(templates::TEMPLATE_ROOT.get())) roots.push_back(*c);
  bool allowed = false;
  for (const fs::path& root : roots) allowed = allowed || base::is_strictly_inside(root, real);
  if (!allowed) return std::unexpected(ImageRefError::Outside);
  if (!fs::is_regular_file(real, ec) || ec) return std::unexpected(ImageRefError::NotFound);
  return real;
}

}  // namespace tools::builtins::file_scope
