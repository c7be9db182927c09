#include "tools/builtins/capture_template.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <vector>

#include "base/atomic_file.h"
#include "base/utf8.h"
#include "perception/image_detail.h"
#include "perception/image_limits.h"
#include "perception/opencv_shim.h"
#include "perception/png_image.h"
#include "screen/capture.h"
#include "templates/template_root.h"
#include "tools/builtins/file_scope.h"

namespace tools::builtins {

namespace fs = std::filesystem;
using pavro::config::CaptureRect;

namespace capture_template {

namespace {

// One member of `rect`: a number rounded to the nearest integer (halves away from zero) that
// fits the signed 32-bit range, with its lower bound; else why not.
std::expected<std::int32_t, std::string> rect_member(const Json& rect, const char* key,
                                                     std::int32_t least) {
  const std::string name = std::string("rect.") + key;
  auto it = rect.find(key);
  if (it == rect.end()) return std::unexpected(name + ": missing (a number)");
  const std::string found = it->dump(-1, ' ', false, Json::error_handler_t::replace);
  if (!it->is_number()) return std::unexpected(name + ": must be a number, not " + found);
  double v;
  if (it->is_number_unsigned())
    v = static_cast<double>(it->get<std::uint64_t>());
  else if (it->is_number_integer())
    v = static_cast<double>(it->get<std::int64_t>());
  else
    v = std::round(it->get<double>());  // halves away from zero
  if (!std::isfinite(v) || v < std::numeric_limits<std::int32_t>::min() ||
      v > std::numeric_limits<std::int32_t>::max())
    return std::unexpected(name + ": must be within the signed 32-bit range, not " + found);
  if (v < least)
    return std::unexpected(name + ": must be " + std::to_string(least) + " or more, not " + found);
  return static_cast<std::int32_t>(v);
}

std::expected<CaptureRect, std::string> read_rect(const Json* rect) {
  if (rect == nullptr || !rect->is_object())
    return std::unexpected("rect: missing (an object with x, y, w and h)");
  auto x = rect_member(*rect, "x", 0);
  if (!x) return std::unexpected(x.error());
  auto y = rect_member(*rect, "y", 0);
  if (!y) return std::unexpected(y.error());
  auto w = rect_member(*rect, "w", 1);
  if (!w) return std::unexpected(w.error());
  auto h = rect_member(*rect, "h", 1);
  if (!h) return std::unexpected(h.error());
  return CaptureRect{*x, *y, *w, *h};
}

}  // namespace

std::optional<CaptureRect> parse_rect(const Json* rect) {
  auto read = read_rect(rect);
  if (!read) return std::nullopt;
  return *read;
}

std::string rect_problem(const Json* rect) {
  auto read = read_rect(rect);
  return read ? std::string() : read.error();
}

std::string clean_name(std::string_view name) {
  std::string out;
  std::size_t i = 0;
  while (i < name.size()) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 0x80) {
      const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '_';
      out.push_back(keep ? static_cast<char>(c) : '_');
      ++i;
      continue;
    }
    // One "_" per character, however many bytes it takes.
    std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    std::size_t k = 1;
    while (k < len && i + k < name.size() &&
           (static_cast<unsigned char>(name[i + k]) & 0xC0) == 0x80)
      ++k;
    out.push_back('_');
    i += k;
  }
  const std::size_t first = out.find_first_not_of('_');
  if (first == std::string::npos) return {};
  const std::size_t last = out.find_last_not_of('_');
  return out.substr(first, last - first + 1);
}

namespace {

// FNV-1a, 64 bits.
std::uint64_t name_hash(std::string_view text) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (const char c : text) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  return h;
}

}  // namespace

std::string template_file_name(std::string_view cleaned_name, std::uint64_t unix_ms,
                               std::uint64_t seq) {
  std::string shortened;
  if (cleaned_name.size() > kMaxNamePart) {
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx",
                  static_cast<unsigned long long>(name_hash(cleaned_name)));
    shortened = std::string(cleaned_name.substr(0, kMaxNamePart - 17)) + "_" + hex;
    cleaned_name = shortened;
  }
  if (cleaned_name.empty())
    return "tpl_" + std::to_string(unix_ms) + "_" + std::to_string(seq) + ".png";
  return "tpl_" + std::string(cleaned_name) + "_" + std::to_string(unix_ms) + "_" +
         std::to_string(seq) + ".png";
}

}  // namespace capture_template

namespace {

// Writes `bytes` to `target` through a new private file (mode 0600) beside it that is then
// renamed over it, so a link planted at the target is replaced rather than followed and no
// half-written template is ever seen.
bool write_file_atomically(const fs::path& target, const std::vector<unsigned char>& bytes) {
  const std::string_view data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return base::write_file_atomically(target, data, {.mode = 0600}).has_value();
}

std::optional<std::vector<unsigned char>> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

// Whether a capture just taken has detail to find: from its pixels when this process holds
// them, else from the PNG bytes it wrote (a file that does not decode has none).
bool captured_has_detail(const std::string& image_ref, const std::vector<unsigned char>& bytes) {
  if (auto pixels = screen::captured_pixels(image_ref)) {
    return perception::has_detail({pixels->data.data(), static_cast<int>(pixels->width),
                                   static_cast<int>(pixels->height), 4, 8, pixels->bytes_per_row});
  }
  auto decoded = perception::png::decode(bytes);
  return decoded &&
         perception::has_detail({decoded->data.data(), decoded->width, decoded->height,
                                 decoded->channels, decoded->depth, decoded->row_bytes()});
}

std::string_view capture_error_code(const std::string& text) {
  if (text == screen::kRegionOob) return kCaptureInvalidRect;
  if (text == screen::kCapturePermissionDenied) return screen::kCapturePermissionDenied;
  if (text.starts_with(kCaptureUnsupported)) return kCaptureUnsupported;
  return screen::kCaptureInternalError;
}

}  // namespace

ToolSchema CaptureTemplateTool::schema() const {
  return {"capture_template", "Capture ROI region and persist as template PNG.",
          Json{{"type", "object"},
               {"properties",
                {{"rect",
                  {{"type", "object"},
                   {"properties",
                    {{"x", {{"type", "number"}}},
                     {"y", {{"type", "number"}}},
                     {"w", {{"type", "number"}}},
                     {"h", {{"type", "number"}}}}},
                   {"required", {"x", "y", "w", "h"}}}},
                 {"image_ref", {{"type", "string"}}},
                 {"name", {{"type", "string"}}}}},
               {"required", {"rect"}}}};
}

ToolResult CaptureTemplateTool::invoke(const ToolContext& ctx, Json args) const {
  platform::Platform& p = platform_.get();
  Stopwatch watch(p.clock());
  auto fail = [&](std::string_view code) {
    return ToolResult::fail(std::string(code), watch.elapsed_ms());
  };
  // A region without detail would be "found" anywhere: it is not kept as a template.
  auto no_detail = [&] {
    return ToolResult::refuse(std::string(perception::kTemplateNoDetail),
                              "rect: the region has no detail to find (it is one plain colour)",
                              watch.elapsed_ms());
  };

  const Json* rect_arg = member(args, "rect");
  const auto rect = capture_template::parse_rect(rect_arg);
  if (!rect) {
    return ToolResult::refuse(std::string(kCaptureInvalidRect),
                              capture_template::rect_problem(rect_arg), watch.elapsed_ms());
  }
  std::optional<std::string> image_ref, name;
  if (const Json* v = member(args, "image_ref"); v != nullptr && v->is_string())
    image_ref = v->get<std::string>();
  if (const Json* v = member(args, "name"); v != nullptr && v->is_string())
    name = v->get<std::string>();
  args = nullptr;

  auto folder = templates::ensure_template_root();
  if (!folder) return fail(screen::kCaptureWriteFailed);

  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const std::uint64_t unix_ms =
      since_epoch.count() < 0
          ? 0
          : static_cast<std::uint64_t>(
                std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
  const std::uint64_t seq = capture_template::NEXT_TEMPLATE_SEQ.fetch_add(1);
  const std::string file_name = capture_template::template_file_name(
      capture_template::clean_name(name.value_or("")), unix_ms, seq);
  const std::string template_ref = std::string(templates::kTemplateRefPrefix) + file_name;
  const fs::path template_path = *folder / file_name;

  std::uint32_t width = 0, height = 0;
  if (!image_ref) {
    auto captured = screen::capture_window(p, ctx.window_guard.value_or(WindowGuardSpec{}), *rect);
    if (!captured) return fail(capture_error_code(captured.error()));
    auto bytes = read_file(captured->image_ref);
    if (!bytes) return fail(screen::kCaptureWriteFailed);
    if (!captured_has_detail(captured->image_ref, *bytes)) return no_detail();
    if (!write_file_atomically(template_path, *bytes)) return fail(screen::kCaptureWriteFailed);
    width = static_cast<std::uint32_t>(std::max(captured->width, 0));
    height = static_cast<std::uint32_t>(std::max(captured->height, 0));
  } else {
    auto source = file_scope::readable_image(*image_ref);
    if (!source) {
      return fail(source.error() == file_scope::ImageRefError::Outside ? kImageRefInvalid
                                                                       : kCaptureImageNotFound);
    }
    if (perception::image_too_large(*source)) return fail("CAPTURE_IMAGE_TOO_LARGE");
    std::optional<perception::png::Image> image = perception::png::read_file(*source);
    if (!image) return fail(kCaptureImageNotFound);
    if (std::int64_t{rect->x} + rect->w > image->width ||
        std::int64_t{rect->y} + rect->h > image->height)
      return fail(kCaptureInvalidRect);
    const std::size_t pixel_bytes = image->row_bytes() / static_cast<std::size_t>(image->width);
    const std::uint8_t* first = image->data.data() +
                                static_cast<std::size_t>(rect->y) * image->row_bytes() +
                                static_cast<std::size_t>(rect->x) * pixel_bytes;
    const perception::png::PixelsView crop{first,           rect->w,      rect->h,
                                           image->channels, image->depth, image->row_bytes()};
    if (!perception::has_detail(crop)) return no_detail();
    std::optional<std::vector<std::uint8_t>> encoded = perception::png::encode(crop);
    if (!encoded) return fail(screen::kCaptureWriteFailed);
    const std::vector<std::uint8_t>& png = *encoded;
    if (!write_file_atomically(template_path, png)) return fail(screen::kCaptureWriteFailed);
    width = static_cast<std::uint32_t>(rect->w);
    height = static_cast<std::uint32_t>(rect->h);
  }

  return ToolResult::ok(Json{{"template_ref", template_ref},
                             {"template_w", width},
                             {"template_h", height},
                             {"template_path", base::lossy_utf8(template_path.native())}},
                        watch.elapsed_ms());
}

}  // namespace tools::builtins
