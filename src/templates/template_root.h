// The template folder: where the user's template images live, set once at start-up.
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace templates {

inline constexpr std::string_view kTemplateRootUnset = "TEMPLATE_ROOT_UNSET";
inline constexpr std::string_view kTemplateRootCreateFailed = "TEMPLATE_ROOT_CREATE_FAILED: ";
inline constexpr std::string_view kTemplateRefInvalid = "TEMPLATE_REF_INVALID";
// The folder word that template references begin with: "templates/<file name>".
inline constexpr std::string_view kTemplateRefPrefix = "templates/";

// A set-once cell holding a folder path. Readers on any thread see either nothing or the
// final path, never a partial value; the first successful set wins for good.
class TemplateRootCell {
 public:
  TemplateRootCell() = default;
  TemplateRootCell(const TemplateRootCell&) = delete;
  TemplateRootCell& operator=(const TemplateRootCell&) = delete;
  ~TemplateRootCell();

  // Stores the path if the cell is still empty; answers whether this call stored it.
  bool set(std::filesystem::path path);
  // The application data directory joined with "templates".
  bool set_from_data_dir(const std::filesystem::path& app_data_dir);
  bool is_set() const noexcept { return value_.load(std::memory_order_acquire) != nullptr; }
  // A copy of the path, or nothing while unset.
  std::optional<std::filesystem::path> get() const;

  // The folder, created with its missing parents (mode 0777 before the umask) when absent.
  // Errors: "TEMPLATE_ROOT_UNSET", "TEMPLATE_ROOT_CREATE_FAILED: <system message>".
  std::expected<std::filesystem::path, std::string> ensure() const;

  // The file a template reference names, always inside the folder. Accepted references:
  // a bare file name ("btn" is read as "btn.png"), or "templates/" followed by a relative
  // path of plain names ("templates/tpl_x.png"; "\" counts as a separator too). Refused
  // with "TEMPLATE_REF_INVALID": an empty reference, a NUL character, an absolute path, a
  // path without the "templates/" prefix, "." or ".." or empty components, and a path that
  // a symbolic link leads out of the folder. "TEMPLATE_ROOT_UNSET" while unset. The file
  // itself need not exist.
  std::expected<std::filesystem::path, std::string> resolve(std::string_view ref) const;

 private:
  std::atomic<const std::filesystem::path*> value_{nullptr};
};

// The process's template folder. Set by the shell's set-up; never destroyed, so threads
// still running at exit may keep reading it.
extern TemplateRootCell& TEMPLATE_ROOT;

// The operations on TEMPLATE_ROOT.
bool set_template_root(std::filesystem::path path);
bool set_template_root_from_data_dir(const std::filesystem::path& app_data_dir);
std::expected<std::filesystem::path, std::string> ensure_template_root();
std::expected<std::filesystem::path, std::string> resolve_template_ref(std::string_view ref);

}  // namespace templates
