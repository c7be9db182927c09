#include "shell/commands_templates.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "base/fd.h"
#include "base/path_scope.h"
#include "base/text.h"
#include "base/utc_time.h"
#include "screen/capture.h"
#include "templates/template_root.h"
#include "tools/errors.h"
#include "tools/executor.h"
#include "trace/trace.h"

namespace shell {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kToolName = "capture_template";
constexpr std::string_view kInternalError = "CAPTURE_INTERNAL_ERROR";
constexpr std::string_view kDeleteFailed = "TEMPLATE_DELETE_FAILED: ";

std::string now_text() {
  return base::utc_text(std::chrono::system_clock::now(), base::UtcForm::Offset).value_or("");
}

// A name that is one plain file name: no separator, no NUL, not "." or "..".
bool bare_name(std::string_view name) {
  if (name == "." || name == "..") return false;
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// The snapshot an image reference names: an existing regular file inside the capture
// folder once every link is followed.
std::expected<fs::path, std::string_view> issued_snapshot(std::string_view image_ref) {
  const fs::path ref(image_ref);
  if (image_ref.find('\0') != std::string_view::npos || !ref.is_absolute()) {
    return std::unexpected(tools::kImageRefInvalid);
  }
  auto folder = screen::capture_folder();
  if (!folder) return std::unexpected(tools::kCaptureImageNotFound);
  std::error_code ec;
  const fs::path root = fs::canonical(*folder, ec);
  if (ec) return std::unexpected(tools::kCaptureImageNotFound);
  const fs::path target = fs::weakly_canonical(ref, ec);
  if (ec || !base::is_strictly_inside(root, target))
    return std::unexpected(tools::kImageRefInvalid);
  if (!fs::is_regular_file(target, ec)) return std::unexpected(tools::kCaptureImageNotFound);
  return target;
}

nlohmann::json tool_args(const CaptureTemplateInput& input, const std::optional<fs::path>& image) {
  nlohmann::json args = nlohmann::json::object();
  args["rect"] = {
      {"x", input.rect.x}, {"y", input.rect.y}, {"w", input.rect.w}, {"h", input.rect.h}};
  if (image) args["image_ref"] = image->string();
  if (input.name) args["name"] = *input.name;
  return args;
}

std::string system_error(int error) { return std::string(kDeleteFailed) + std::strerror(error); }

}  // namespace

std::expected<nlohmann::json, std::string> capture_template(Shell& shell,
                                                            const CaptureTemplateInput& input) {
  if (input.name && !bare_name(*input.name))
    return std::unexpected(std::string(kCaptureNameInvalid));
  std::optional<fs::path> image;
  if (input.image_ref) {
    auto snapshot = issued_snapshot(*input.image_ref);
    if (!snapshot) return std::unexpected(std::string(snapshot.error()));
    image = std::move(*snapshot);
  }

  const std::uint64_t run_id = NEXT_CAPTURE_TEMPLATE_RUN_ID.fetch_add(1);
  const std::string session_id = trace::new_uuid_v4();
  const nlohmann::json args = tool_args(input, image);

  trace::emit_trace_event_to_ui(
      shell.app(),
      trace::build_trace_event(now_text(), run_id, session_id, "tool.invoke", std::nullopt,
                               {{"tool", kToolName}, {"args", args}}, "info"));

  tools::ToolExecutor executor(session_id, run_id, shell.platform_shared());
  tools::ToolResult result = executor.invoke(kToolName, std::nullopt, args);

  nlohmann::json payload = {{"tool", kToolName},
                            {"success", result.success},
                            {"error_code", result.error_code ? nlohmann::json(*result.error_code)
                                                             : nlohmann::json(nullptr)},
                            {"latency_ms", result.latency_ms},
                            {"data", result.data}};
  trace::emit_trace_event_to_ui(
      shell.app(),
      trace::build_trace_event(now_text(), run_id, session_id, "tool.result", std::nullopt,
                               std::move(payload), result.success ? "info" : "warn"));

  if (result.success) return std::move(result.data);
  return std::unexpected(result.error_code.value_or(std::string(kInternalError)));
}

std::expected<void, std::string> delete_template(const std::optional<fs::path>& root,
                                                 std::string_view template_ref) {
  if (!root) return std::unexpected(std::string(templates::kTemplateRootUnset));
  const std::string_view ref = base::trim_unicode_space(template_ref);
  const std::string_view prefix = templates::kTemplateRefPrefix;
  if (ref.size() < 10 || !ref.starts_with(prefix) || ref.find('\0') != std::string_view::npos) {
    return std::unexpected(std::string(templates::kTemplateRefInvalid));
  }
  std::string_view rel = ref;
  while (rel.starts_with(prefix)) rel.remove_prefix(prefix.size());
  if (rel.starts_with('/')) return std::unexpected(std::string(templates::kTemplateRefInvalid));

  // The path's names, "." and empty ones dropped; the last is the file.
  std::vector<std::string> names;
  for (const auto& part : fs::path(rel)) {
    const std::string name = part.string();
    if (name == "..") return std::unexpected(std::string(templates::kTemplateRefInvalid));
    if (name.empty() || name == "." || name == "/") continue;
    names.push_back(name);
  }

  // Walk down from the folder one name at a time without following a symbolic link, so that
  // nothing outside the folder can be reached or removed, and a link swapped in meanwhile is
  // not followed either.
  base::UniqueFd dir(::open(root->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) {
    if (errno == ENOENT || errno == ENOTDIR) return {};  // no folder, no template
    return std::unexpected(system_error(errno));
  }
  if (names.empty()) return std::unexpected(system_error(EISDIR));  // the folder itself
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    base::UniqueFd next(
        ::openat(dir.get(), names[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) {
      const int error = errno;
      // A symbolic link is refused (ELOOP, or ENOTDIR when it leads to a file).
      struct stat st {};
      if (::fstatat(dir.get(), names[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(st.st_mode)) {
        return std::unexpected(std::string(templates::kTemplateRefInvalid));
      }
      // Gone, or a plain file where a folder would be: no such template.
      if (error == ENOENT || error == ENOTDIR) return {};
      return std::unexpected(system_error(error));
    }
    dir = std::move(next);
  }
  const std::string& file = names.back();
  struct stat st {};
  if (::fstatat(dir.get(), file.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(system_error(errno));
  }
  // A symbolic link is removed itself; its target is never touched.
  if (::unlinkat(dir.get(), file.c_str(), 0) != 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(system_error(errno));
  }
  return {};
}

void add_template_commands(CommandTable& t) {
  t.add(command(
      "capture_template", Mode::OffMain, kMainWindow, {},
      [](Context& ctx, CaptureTemplateInput input) {
        auto data = capture_template(ctx.shell, input);
        if (!data) return err_text(data.error());
        return CommandReply{true,
                            data->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
      },
      arg<CaptureTemplateInput>("input")));
  t.add(command(
      "delete_template", Mode::Sync, kMainWindow, {},
      [](Context&, std::string template_ref) {
        auto removed = delete_template(templates::TEMPLATE_ROOT.get(), template_ref);
        return removed ? ok_null() : err_text(removed.error());
      },
      arg<std::string>("templateRef")));
}

}  // namespace shell
