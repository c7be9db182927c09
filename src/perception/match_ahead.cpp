#include "perception/match_ahead.h"

#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <future>
#include <mutex>
#include <system_error>
#include <utility>

namespace perception {
namespace {

// What identifies a template file's content without reading it.
struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec modified{};
  bool ok = false;

  friend bool operator==(const FileId& a, const FileId& b) {
    return a.ok && b.ok && a.dev == b.dev && a.ino == b.ino && a.size == b.size &&
           a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec == b.modified.tv_nsec;
  }
};

FileId file_id(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, true};
}

using Answer = std::expected<OpenCvMatch, std::string>;

struct Ahead {
  std::shared_ptr<const void> owner;
  const std::uint8_t* bgra = nullptr;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::size_t stride = 0;
  std::string template_path;
  std::vector<float> scales;
  FileId template_id;
  std::future<Answer> answer;
};

// Matches started ahead and not taken yet, oldest first.
constexpr std::size_t kMaxAhead = 4;
std::mutex g_mutex;
std::deque<Ahead>& started() {
  static std::deque<Ahead> list;
  return list;
}

}  // namespace

void match_ahead(std::shared_ptr<const void> owner, const std::uint8_t* bgra, std::int32_t width,
                 std::int32_t height, std::size_t stride, std::string template_path,
                 std::vector<float> scales) {
  if (owner == nullptr || bgra == nullptr) return;
  Ahead a;
  a.owner = std::move(owner);
  a.bgra = bgra;
  a.width = width;
  a.height = height;
  a.stride = stride;
  a.template_path = std::move(template_path);
  a.scales = std::move(scales);
  a.template_id = file_id(a.template_path);
  if (!a.template_id.ok) return;  // the locate call fails on its own; nothing to save
  try {
    a.answer = std::async(std::launch::async, [owner = a.owner, bgra, width, height, stride,
                                               path = a.template_path, scales = a.scales] {
      (void)owner;  // held until the match ends
      return opencv_shim::match_pixels_now(bgra, width, height, stride, path, scales);
    });
  } catch (const std::system_error&) {
    return;
  }
  std::deque<Ahead> dropped;  // destroyed outside the lock: a running match is waited for
  {
    std::lock_guard lock(g_mutex);
    auto& list = started();
    list.push_back(std::move(a));
    while (list.size() > kMaxAhead) {
      dropped.push_back(std::move(list.front()));
      list.pop_front();
    }
  }
}

std::optional<Answer> take_match_ahead(const std::uint8_t* bgra, std::int32_t width,
                                       std::int32_t height, std::size_t stride,
                                       std::string_view template_path,
                                       std::span<const float> scales) {
  std::optional<Ahead> found;
  {
    std::lock_guard lock(g_mutex);
    auto& list = started();
    auto it = std::find_if(list.begin(), list.end(), [&](const Ahead& a) {
      return a.bgra == bgra && a.width == width && a.height == height && a.stride == stride &&
             a.template_path == template_path &&
             std::equal(a.scales.begin(), a.scales.end(), scales.begin(), scales.end());
    });
    if (it == list.end()) return std::nullopt;
    found = std::move(*it);
    list.erase(it);
  }
  Answer answer = found->answer.get();
  // A template file replaced since the match started may hold another picture.
  if (!(file_id(found->template_path) == found->template_id)) return std::nullopt;
  return answer;
}

}  // namespace perception
