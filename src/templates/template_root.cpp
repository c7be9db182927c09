#include "templates/template_root.h"

#include <system_error>
#include <vector>

#include "base/path_scope.h"

namespace templates {

namespace fs = std::filesystem;

TemplateRootCell::~TemplateRootCell() { delete value_.load(std::memory_order_acquire); }

bool TemplateRootCell::set(fs::path path) {
  auto* fresh = new fs::path(std::move(path));
  const fs::path* expected = nullptr;
  if (value_.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) return true;
  delete fresh;
  return false;
}

bool TemplateRootCell::set_from_data_dir(const fs::path& app_data_dir) {
  return set(app_data_dir / "templates");
}

std::optional<fs::path> TemplateRootCell::get() const {
  const fs::path* p = value_.load(std::memory_order_acquire);
  if (p == nullptr) return std::nullopt;
  return *p;
}

std::expected<fs::path, std::string> TemplateRootCell::ensure() const {
  const fs::path* p = value_.load(std::memory_order_acquire);
  if (p == nullptr) return std::unexpected(std::string(kTemplateRootUnset));
  fs::path root = *p;
  std::error_code ec;
  fs::create_directories(root, ec);  // mkdir with 0777, then the umask
  if (ec) return std::unexpected(std::string(kTemplateRootCreateFailed) + ec.message());
  // create_directories is content with a non-folder that merely exists at the last step.
  if (!fs::is_directory(root, ec)) {
    const std::error_code not_dir = std::make_error_code(std::errc::not_a_directory);
    return std::unexpected(std::string(kTemplateRootCreateFailed) + (ec ? ec : not_dir).message());
  }
  return root;
}

namespace {

// Splits a relative reference on "/" and "\", refusing anything but plain names.
bool plain_components(std::string_view rel, std::vector<std::string_view>& parts) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = rel.find_first_of("/\\", start);
    const std::string_view part =
        rel.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (part.empty() || part == "." || part == "..") return false;
    parts.push_back(part);
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

bool starts_with_prefix(std::string_view ref) {
  return ref.size() > kTemplateRefPrefix.size() - 1 &&
         ref.substr(0, kTemplateRefPrefix.size() - 1) == "templates" &&
         (ref[kTemplateRefPrefix.size() - 1] == '/' || ref[kTemplateRefPrefix.size() - 1] == '\\');
}

}  // namespace

std::expected<fs::path, std::string> TemplateRootCell::resolve(std::string_view ref) const {
  const fs::path* root_ptr = value_.load(std::memory_order_acquire);
  if (root_ptr == nullptr) return std::unexpected(std::string(kTemplateRootUnset));
  const auto invalid = [] { return std::unexpected(std::string(kTemplateRefInvalid)); };
  if (ref.empty() || ref.find('\0') != std::string_view::npos) return invalid();

  std::vector<std::string_view> parts;
  std::string bare;
  if (starts_with_prefix(ref)) {
    if (!plain_components(ref.substr(kTemplateRefPrefix.size()), parts)) return invalid();
  } else {
    // A bare name: one plain component, ".png" added unless it already ends so.
    if (!plain_components(ref, parts) || parts.size() != 1) return invalid();
    bare = std::string(ref);
    if (!bare.ends_with(".png")) bare += ".png";
    parts = {bare};
  }

  // Walk the components from the real folder: every symbolic link met on the way must
  // resolve inside it. A dangling link is refused too, since writing through it would
  // create a file wherever it points.
  const fs::path& root = *root_ptr;
  std::error_code ec;
  const fs::path real_root = fs::weakly_canonical(root, ec);
  if (ec) return invalid();
  fs::path walk = real_root;
  for (std::string_view part : parts) {
    walk /= fs::path(std::string(part));
    const fs::file_status st = fs::symlink_status(walk, ec);
    if (st.type() == fs::file_type::not_found) break;  // the rest does not exist yet
    if (ec) return invalid();
    if (fs::is_symlink(st)) {
      walk = fs::canonical(walk, ec);
      if (ec || !base::is_strictly_inside(real_root, walk)) return invalid();
    }
  }

  fs::path target = root;
  for (std::string_view part : parts) target /= fs::path(std::string(part));
  return target;
}

TemplateRootCell& TEMPLATE_ROOT = *new TemplateRootCell();

bool set_template_root(fs::path path) { return TEMPLATE_ROOT.set(std::move(path)); }
bool set_template_root_from_data_dir(const fs::path& app_data_dir) {
  return TEMPLATE_ROOT.set_from_data_dir(app_data_dir);
}
std::expected<fs::path, std::string> ensure_template_root() { return TEMPLATE_ROOT.ensure(); }
std::expected<fs::path, std::string> resolve_template_ref(std::string_view ref) {
  return TEMPLATE_ROOT.resolve(ref);
}

}  // namespace templates
