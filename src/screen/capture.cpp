#include "screen/capture.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "base/atomic_file.h"
#include "base/fd.h"
#include "base/private_folder.h"
#include "base/utf8.h"
#include "perception/png_image.h"
#include "screen/siphash.h"
#include "screen/window_values.h"

namespace screen {

namespace wk = platform::window_keys;

namespace {

std::unexpected<std::string> fail(std::string_view code) {
  return std::unexpected(std::string(code));
}

using base::UniqueFd;

struct CaptureFolder {
  UniqueFd fd;
  std::filesystem::path path;
};

std::expected<CaptureFolder, std::string> open_capture_folder() {
  auto path = capture_folder();
  if (!path) return std::unexpected(path.error());
  const std::filesystem::path app = path->parent_path();
  const std::filesystem::path base = app.parent_path();
  UniqueFd base_fd(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!base_fd) return fail(kCaptureWriteFailed);
  auto app_fd = base::open_private_folder(base_fd.get(), app.filename());
  if (!app_fd) return fail(kCaptureWriteFailed);
  auto captures = base::open_private_folder(app_fd->get(), "captures");
  if (!captures) return fail(kCaptureWriteFailed);
  return CaptureFolder{std::move(*captures), std::move(*path)};
}

// Whether `name` is one of our capture files, "{digits}_{hex}.png", or a temporary file
// of ours that a failed write left behind, ".{...}.tmp".
bool is_capture_name(std::string_view name) {
  if (name.starts_with(".") && name.ends_with(".tmp") && name.size() > 5) return true;
  if (!name.ends_with(".png")) return false;
  name.remove_suffix(4);
  const std::size_t sep = name.find('_');
  if (sep == 0 || sep == std::string_view::npos || sep + 1 == name.size()) return false;
  const auto all = [](std::string_view part, std::string_view allowed) {
    return part.find_first_not_of(allowed) == std::string_view::npos;
  };
  return all(name.substr(0, sep), "0123456789") && all(name.substr(sep + 1), "0123456789abcdef");
}

// Deletes the capture files of the folder older than kCaptureMaxAge, and the oldest beyond
// the kCaptureKeep newest. Only regular files with capture names are touched.
void prune_captures(int dir) {
  UniqueFd listing_fd(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listing_fd) return;
  DIR* listing = ::fdopendir(listing_fd.get());
  if (listing == nullptr) return;
  (void)listing_fd.release();  // closedir closes it
  struct Entry {
    std::string name;
    timespec modified;
  };
  std::vector<Entry> entries;
  while (dirent* e = ::readdir(listing)) {
    if (!is_capture_name(e->d_name)) continue;
    struct stat st {};
    if (::fstatat(dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    entries.push_back(Entry{e->d_name, st.st_mtim});
  }
  ::closedir(listing);
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.modified.tv_sec != b.modified.tv_sec) return a.modified.tv_sec > b.modified.tv_sec;
    if (a.modified.tv_nsec != b.modified.tv_nsec) return a.modified.tv_nsec > b.modified.tv_nsec;
    return a.name > b.name;
  });  // newest first
  const auto oldest_kept = std::chrono::system_clock::now() -
                           std::chrono::duration_cast<std::chrono::seconds>(kCaptureMaxAge);
  const std::time_t oldest_kept_s = std::chrono::system_clock::to_time_t(oldest_kept);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i < kCaptureKeep && entries[i].modified.tv_sec >= oldest_kept_s) continue;
    ::unlinkat(dir, entries[i].name.c_str(), 0);  // gone already: nothing to do
  }
}

// Writes `bytes` as `name` inside the folder: into a new file of mode 0600 created
// exclusively under a temporary name, then renamed over `name`.
bool write_capture_file(int dir, const std::string& name, const std::vector<std::uint8_t>& bytes) {
  const std::string_view data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return base::write_file_atomically(dir, name, data, {.mode = 0600}).has_value();
}

// The newest captures' pixels with the identity of the file each was written to.
struct KeptCapture {
  std::string path;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec modified{};
  std::shared_ptr<const platform::Image> pixels;
};
constexpr std::size_t kKeptCaptures = 2;
std::mutex g_kept_mutex;
std::deque<KeptCapture>& kept_captures() {
  static std::deque<KeptCapture> kept;
  return kept;
}

bool same_file(const KeptCapture& k, const struct stat& st) {
  return k.dev == st.st_dev && k.ino == st.st_ino && k.size == st.st_size &&
         k.modified.tv_sec == st.st_mtim.tv_sec && k.modified.tv_nsec == st.st_mtim.tv_nsec;
}

// Keeps the pixels written to `path`.
void keep_capture(const std::string& path, std::shared_ptr<const platform::Image> pixels) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return;
  std::lock_guard lock(g_kept_mutex);
  auto& kept = kept_captures();
  std::erase_if(kept, [&](const KeptCapture& k) { return k.path == path; });
  kept.push_front({path, st.st_dev, st.st_ino, st.st_size, st.st_mtim, std::move(pixels)});
  while (kept.size() > kKeptCaptures) kept.pop_back();
}

std::uint64_t unix_millis_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

CaptureRect main_display_bounds(platform::Platform& p) {
  auto& d = p.displays();
  const platform::Rect b = d.display_bounds(d.main_display());
  return {clamp_to_i32(b.x), clamp_to_i32(b.y), clamp_to_i32(b.width), clamp_to_i32(b.height)};
}

// A part of a capture rectangle that one display shows.
struct Piece {
  platform::DisplayId display = 0;
  CaptureRect rect;
};

// The parts of `rect` that the active displays show (the main display alone when the list
// cannot be read or is empty), in the displays' order.
std::vector<Piece> pieces_of(platform::Platform& p, const CaptureRect& rect) {
  auto& d = p.displays();
  std::vector<platform::DisplayId> ids;
  if (auto listed = d.active_displays(); listed && !listed->empty())
    ids = std::move(*listed);
  else
    ids = {d.main_display()};
  std::vector<Piece> out;
  for (platform::DisplayId id : ids) {
    const platform::Rect b = d.display_bounds(id);
    const std::int64_t bx = clamp_to_i32(b.x), by = clamp_to_i32(b.y);
    const std::int64_t left = std::max<std::int64_t>(rect.x, bx);
    const std::int64_t top = std::max<std::int64_t>(rect.y, by);
    const std::int64_t right =
        std::min(std::int64_t{rect.x} + rect.w, bx + std::int64_t{clamp_to_i32(b.width)});
    const std::int64_t bottom =
        std::min(std::int64_t{rect.y} + rect.h, by + std::int64_t{clamp_to_i32(b.height)});
    if (right <= left || bottom <= top) continue;
    out.push_back({id, CaptureRect{static_cast<std::int32_t>(left), static_cast<std::int32_t>(top),
                                   static_cast<std::int32_t>(right - left),
                                   static_cast<std::int32_t>(bottom - top)}});
  }
  return out;
}

std::int64_t area(const CaptureRect& r) { return std::int64_t{r.w} * r.h; }

bool well_formed(const platform::Image& image) {
  return image.width != 0 && image.height != 0 && image.bytes_per_row / 4 >= image.width &&
         image.width <= std::size_t{std::numeric_limits<int>::max()} &&
         image.height <= std::size_t{std::numeric_limits<int>::max()} && !image.data.empty() &&
         image.data.size() / image.bytes_per_row >= image.height;
}

// Captures what the displays show of `rect` into `out` and answers the rectangle the pixels
// describe: `rect` cut to the displays that show it. Parts on several displays of one scale
// are put side by side in one image (what lies between them is opaque black); when the
// displays' scales differ, only the part on the display that shows most of it is taken.
// "REGION_OOB" when no display shows any of it.
std::expected<CaptureRect, std::string> capture_shown(platform::Platform& p,
                                                      const CaptureRect& rect,
                                                      platform::Image& out) {
  const std::vector<Piece> pieces = pieces_of(p, rect);
  if (pieces.empty()) return fail(kRegionOob);
  const auto grab = [&](const Piece& piece, platform::Image& image) {
    const platform::Rect r{double(piece.rect.x), double(piece.rect.y), double(piece.rect.w),
                           double(piece.rect.h)};
    return p.capture().capture_rect(piece.display, r, image).has_value();
  };
  if (pieces.size() == 1) {
    if (!grab(pieces.front(), out)) return fail(kCaptureInternalError);
    return pieces.front().rect;
  }

  thread_local std::vector<platform::Image> parts;
  parts.resize(pieces.size());
  for (std::size_t i = 0; i < pieces.size(); ++i)
    if (!grab(pieces[i], parts[i])) return fail(kCaptureInternalError);
  for (const platform::Image& image : parts) {
    if (image.data.empty()) {  // refused the pixels: said the same way as for one display
      out = image;
      return pieces.front().rect;
    }
    if (!well_formed(image)) return fail(kCaptureInternalError);
  }
  // Pixels per point of every part, which must agree to put them side by side.
  const double scale = double(parts.front().width) / pieces.front().rect.w;
  bool one_scale = true;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const double sx = double(parts[i].width) / pieces[i].rect.w;
    const double sy = double(parts[i].height) / pieces[i].rect.h;
    if (std::abs(sx - scale) > 1e-6 || std::abs(sy - scale) > 1e-6) one_scale = false;
  }
  if (!one_scale) {
    std::size_t best = 0;
    for (std::size_t i = 1; i < pieces.size(); ++i)
      if (area(pieces[i].rect) > area(pieces[best].rect)) best = i;
    out = std::move(parts[best]);
    return pieces[best].rect;
  }

  std::int64_t left = pieces.front().rect.x, top = pieces.front().rect.y;
  std::int64_t right = left + pieces.front().rect.w, bottom = top + pieces.front().rect.h;
  for (const Piece& piece : pieces) {
    left = std::min<std::int64_t>(left, piece.rect.x);
    top = std::min<std::int64_t>(top, piece.rect.y);
    right = std::max<std::int64_t>(right, std::int64_t{piece.rect.x} + piece.rect.w);
    bottom = std::max<std::int64_t>(bottom, std::int64_t{piece.rect.y} + piece.rect.h);
  }
  const CaptureRect shown{static_cast<std::int32_t>(left), static_cast<std::int32_t>(top),
                          static_cast<std::int32_t>(right - left),
                          static_cast<std::int32_t>(bottom - top)};
  out.width = static_cast<std::size_t>(std::llround(double(shown.w) * scale));
  out.height = static_cast<std::size_t>(std::llround(double(shown.h) * scale));
  out.bytes_per_row = out.width * 4;
  out.data.assign(out.bytes_per_row * out.height, 0);
  for (std::size_t i = 3; i < out.data.size(); i += 4) out.data[i] = 255;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const platform::Image& image = parts[i];
    const auto ox = static_cast<std::size_t>(std::llround((pieces[i].rect.x - left) * scale));
    const auto oy = static_cast<std::size_t>(std::llround((pieces[i].rect.y - top) * scale));
    if (ox >= out.width || oy >= out.height) continue;
    const std::size_t cols = std::min(image.width, out.width - ox);
    const std::size_t rows = std::min(image.height, out.height - oy);
    for (std::size_t y = 0; y < rows; ++y)
      std::memcpy(out.data.data() + (oy + y) * out.bytes_per_row + ox * 4,
                  image.data.data() + y * image.bytes_per_row, cols * 4);
  }
  return shown;
}

void put_le(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The pixels as PNG bytes (8-bit RGBA); nothing when encoding fails.
std::optional<std::vector<std::uint8_t>> encode_png(const platform::Image& image) {
  // The capture holds B, G, R, A in memory; the file stores R, G, B, A.
  return perception::png::encode({image.data.data(), static_cast<int>(image.width),
                                  static_cast<int>(image.height), 4, 8, image.bytes_per_row});
}

thread_local CapturePixelsScope* t_pixels_scope = nullptr;

}  // namespace

CapturePixelsScope::CapturePixelsScope(Seen seen) : seen_(std::move(seen)), outer_(t_pixels_scope) {
  t_pixels_scope = this;
}

CapturePixelsScope::~CapturePixelsScope() { t_pixels_scope = outer_; }

void notify_capture_pixels(const std::shared_ptr<const platform::Image>& pixels) {
  if (t_pixels_scope != nullptr && t_pixels_scope->seen_) t_pixels_scope->seen_(pixels);
}

std::shared_ptr<const platform::Image> captured_pixels(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  std::lock_guard lock(g_kept_mutex);
  for (const KeptCapture& k : kept_captures()) {
    if (same_file(k, st)) return k.pixels;  // by identity: the reader may name it another way
  }
  return nullptr;
}

std::expected<std::filesystem::path, std::string> capture_folder() {
  // The user's runtime folder when the session has a usable one: absolute, a folder, ours.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
      runtime != nullptr && runtime[0] == '/') {
    struct stat st {};
    if (::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid())
      return std::filesystem::path(runtime) / "pavro" / "captures";
  }
  std::error_code ec;
  std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
  if (ec || temp.empty()) return fail(kCaptureWriteFailed);
  return temp / ("pavro-" + std::to_string(::geteuid())) / "captures";
}

std::expected<CaptureRect, std::string> window_rect_for_window(platform::Platform& p,
                                                               std::optional<std::uint64_t> hwnd) {
  const auto window = static_cast<std::uint32_t>(hwnd.value_or(0) & 0xFFFFFFFFu);
  if (window == 0) return main_display_bounds(p);
  auto list = p.windows().window_list(platform::WindowListOption::including_window, window);
  if (!list) return fail(kWindowRectUnavailable);
  auto low32 = [](std::int64_t v) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
  };
  for (const auto& entry : *list) {
    const auto* bounds = member(entry.as_dictionary(), wk::bounds);
    const auto* b = bounds ? bounds->as_dictionary() : nullptr;
    if (!b) continue;
    const auto height = to_i64(b->find(wk::height));
    if (!height) continue;
    const std::int32_t w = low32(to_i64(b->find(wk::width)).value_or(0));
    const std::int32_t h = low32(*height);
    if (w <= 0 || h <= 0) continue;
    return CaptureRect{low32(to_i64(b->find(wk::x)).value_or(0)),
                       low32(to_i64(b->find(wk::y)).value_or(0)), w, h};
  }
  return main_display_bounds(p);
}

std::expected<CaptureRect, std::string> window_rect_for_window(
    platform::Platform& p, const pavro::config::WindowGuardSpec& spec) {
  return window_rect_for_window(p, spec.hwnd);
}

std::expected<CaptureRect, std::string> window_rect_for_window(
    const pavro::config::WindowGuardSpec& spec) {
  return window_rect_for_window(platform::current(), spec.hwnd);
}

std::uint64_t capture_hash(const pavro::config::WindowGuardSpec& spec, const CaptureRect& rect) {
  std::vector<std::uint8_t> m;
  m.reserve(44);
  put_le(m, spec.hwnd ? 1 : 0, 8);
  if (spec.hwnd) put_le(m, *spec.hwnd, 8);
  put_le(m, spec.pid ? 1 : 0, 8);
  if (spec.pid) put_le(m, *spec.pid, 4);
  for (std::int32_t v : {rect.x, rect.y, rect.w, rect.h})
    put_le(m, static_cast<std::uint32_t>(v), 4);
  return siphash13(m);
}

std::string capture_file_name(std::uint64_t unix_ms, const pavro::config::WindowGuardSpec& spec,
                              const CaptureRect& rect) {
  char hex[17];
  std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(capture_hash(spec, rect)));
  return std::to_string(unix_ms) + "_" + hex + ".png";
}

namespace {
std::expected<CaptureResult, std::string> capture_to_file(
    platform::Platform& p, const pavro::config::WindowGuardSpec& spec, CaptureRect rect,
    const CaptureRect& frame);
}  // namespace

std::expected<CaptureResult, std::string> capture_window(platform::Platform& p,
                                                         const pavro::config::WindowGuardSpec& spec,
                                                         const std::optional<CaptureRect>& region) {
  if (!p.permissions().check(platform::Permission::screen_recording))
    return fail(kCapturePermissionDenied);

  auto frame = window_rect_for_window(p, spec.hwnd);
  if (!frame) return std::unexpected(frame.error());

  CaptureRect rect = *frame;
  if (region) {
    const auto& r = *region;
    if (r.x < 0 || r.y < 0 || r.w < 1 || r.h < 1) return fail(kRegionOob);
    const std::int32_t left = saturating_add(frame->x, r.x);
    const std::int32_t top = saturating_add(frame->y, r.y);
    if (std::int64_t{left} + r.w > std::int64_t{frame->x} + frame->w ||
        std::int64_t{top} + r.h > std::int64_t{frame->y} + frame->h)
      return fail(kRegionOob);
    rect = {left, top, r.w, r.h};
  }
  return capture_to_file(p, spec, rect, *frame);
}

std::expected<CaptureResult, std::string> capture_screen_area(platform::Platform& p,
                                                              const CaptureRect& area) {
  if (!p.permissions().check(platform::Permission::screen_recording))
    return fail(kCapturePermissionDenied);
  if (area.w < 1 || area.h < 1) return fail(kRegionOob);
  return capture_to_file(p, pavro::config::WindowGuardSpec{}, area, area);
}

namespace {

// Captures what the displays show of `rect` into a new capture file.
std::expected<CaptureResult, std::string> capture_to_file(
    platform::Platform& p, const pavro::config::WindowGuardSpec& spec, CaptureRect rect,
    const CaptureRect& frame) {
  // One buffer per thread, reused: large fresh allocations are slow. The rectangle is cut to
  // what the displays show, so the region answered, the file name and the pixels all
  // describe the same place.
  thread_local platform::Image image;
  auto shown = capture_shown(p, rect, image);
  if (!shown) return std::unexpected(shown.error());
  rect = *shown;

  auto folder = open_capture_folder();
  if (!folder) return std::unexpected(folder.error());
  const std::string name = capture_file_name(unix_millis_now(), spec, rect);

  if (image.width == 0 || image.height == 0 || image.bytes_per_row / 4 < image.width ||
      image.width > std::size_t{std::numeric_limits<int>::max()} ||
      image.height > std::size_t{std::numeric_limits<int>::max()})
    return fail(kCaptureInternalError);
  if (image.data.empty()) return fail(kCapturePermissionDenied);
  if (image.data.size() / image.bytes_per_row < image.height) return fail(kCaptureInternalError);

  // One copy of the pixels serves whoever works on them while the file is written, and readers
  // of the file in this process afterwards (captured_pixels).
  auto pixels = std::make_shared<const platform::Image>(image);
  notify_capture_pixels(pixels);
  auto png = encode_png(*pixels);
  if (!png || !write_capture_file(folder->fd.get(), name, *png)) return fail(kCaptureWriteFailed);
  prune_captures(folder->fd.get());
  keep_capture((folder->path / name).string(), std::move(pixels));

  CaptureResult result;
  result.image_ref = base::lossy_utf8((folder->path / name).native());
  result.region = rect;
  result.window_rect = frame;
  result.width = rect.w;
  result.height = rect.h;
  return result;
}

}  // namespace

std::expected<CaptureResult, std::string> capture_window(const pavro::config::WindowGuardSpec& spec,
                                                         const std::optional<CaptureRect>& region) {
  return capture_window(platform::current(), spec, region);
}

}  // namespace screen
