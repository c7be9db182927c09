#include "perception/image_limits.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <limits>

#include "base/fd.h"

namespace perception {
namespace {

// An image file opened for reading its header; a FIFO or a device never blocks the read.
class File {
 public:
  explicit File(const std::filesystem::path& path)
      : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {}

  bool regular() const {
    struct stat st {};
    return fd_ && ::fstat(fd_.get(), &st) == 0 && S_ISREG(st.st_mode);
  }
  // Reads exactly `n` bytes at `offset`.
  bool read_at(std::uint64_t offset, unsigned char* out, std::size_t n) const {
    while (n > 0) {
      const ssize_t got = ::pread(fd_.get(), out, n, static_cast<off_t>(offset));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      out += got;
      offset += static_cast<std::uint64_t>(got);
      n -= static_cast<std::size_t>(got);
    }
    return true;
  }

 private:
  base::UniqueFd fd_;
};

std::uint32_t be32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         p[3];
}
std::uint16_t be16(const unsigned char* p) {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
std::uint32_t le32(const unsigned char* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}

// PNG: the signature, then the IHDR chunk with width and height.
std::optional<ImageSize> png_size(const unsigned char* head) {
  static constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (std::memcmp(head, kSignature, 8) != 0 || std::memcmp(head + 12, "IHDR", 4) != 0)
    return std::nullopt;
  return ImageSize{be32(head + 16), be32(head + 20)};
}

// BMP: "BM", then the info header's width and height (negative for top-down rows).
std::optional<ImageSize> bmp_size(const unsigned char* head) {
  if (head[0] != 'B' || head[1] != 'M') return std::nullopt;
  const auto w = static_cast<std::int32_t>(le32(head + 18));
  const auto h = static_cast<std::int32_t>(le32(head + 22));
  const auto magnitude = [](std::int32_t v) {
    return v < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(static_cast<std::int64_t>(v))
                 : static_cast<std::uint64_t>(v);
  };
  return ImageSize{magnitude(w), magnitude(h)};
}

// JPEG: the segments from the start of the image to the first frame header (SOFn), which
// holds the height and the width.
std::optional<ImageSize> jpeg_size(const File& f) {
  std::uint64_t pos = 2;
  for (int segments = 0; segments < 4096; ++segments) {
    unsigned char marker[4];
    if (!f.read_at(pos, marker, 2) || marker[0] != 0xFF) return std::nullopt;
    const unsigned char type = marker[1];
    if (type == 0xFF) {  // fill byte
      ++pos;
      continue;
    }
    if (type == 0x01 || (type >= 0xD0 && type <= 0xD7)) {  // markers without a length
      pos += 2;
      continue;
    }
    if (type == 0xD9 || type == 0xDA) return std::nullopt;  // end, or scan data: no frame
    if (!f.read_at(pos + 2, marker + 2, 2)) return std::nullopt;
    const std::uint16_t length = be16(marker + 2);
    if (length < 2) return std::nullopt;
    const bool frame = type >= 0xC0 && type <= 0xCF && type != 0xC4 && type != 0xC8 && type != 0xCC;
    if (frame) {
      unsigned char sof[5];
      if (!f.read_at(pos + 4, sof, 5)) return std::nullopt;
      return ImageSize{be16(sof + 3), be16(sof + 1)};
    }
    pos += 2 + std::uint64_t{length};
  }
  return std::nullopt;
}

}  // namespace

std::optional<ImageSize> image_header_size(const std::filesystem::path& path) {
  File f(path);
  if (!f.regular()) return std::nullopt;
  std::array<unsigned char, 26> head{};
  if (!f.read_at(0, head.data(), 2)) return std::nullopt;
  if (head[0] == 0xFF && head[1] == 0xD8) return jpeg_size(f);
  if (!f.read_at(0, head.data(), head.size())) return std::nullopt;
  if (auto png = png_size(head.data())) return png;
  return bmp_size(head.data());
}

bool image_too_large(const std::filesystem::path& path) {
  const auto size = image_header_size(path);
  if (!size) return false;
  constexpr std::uint64_t kMaxSide = std::numeric_limits<std::int32_t>::max();
  if (size->width > kMaxSide || size->height > kMaxSide) return true;
  return size->width * size->height > kMaxImagePixels;
}

}  // namespace perception
