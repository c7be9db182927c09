#include "perception/png_image.h"

#include <png.h>
#include <zlib.h>

#include <bit>
#include <csetjmp>
#include <cstring>
#include <limits>

#include "base/fd.h"

namespace perception::png {
namespace {

struct Source {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t offset;
};

void read_bytes(png_structp png, png_bytep out, png_size_t count) {
  auto* src = static_cast<Source*>(png_get_io_ptr(png));
  if (count > src->size - src->offset) png_error(png, "truncated");
  std::memcpy(out, src->data + src->offset, count);
  src->offset += count;
}

// libpng's warnings and error texts go nowhere; its errors jump back to the setjmp of the
// caller, which answers nothing.
void quiet_warning(png_structp, png_const_charp) {}
[[noreturn]] void quiet_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }

struct ReadStruct {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~ReadStruct() { png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr); }
};

struct WriteStruct {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~WriteStruct() { png_destroy_write_struct(&png, info != nullptr ? &info : nullptr); }
};

void append_bytes(png_structp png, png_bytep data, png_size_t count) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + count);
}

void flush_nothing(png_structp) {}

// The channels a stored colour type decodes to.
int decoded_channels(png_structp png, png_infop info, int color_type) {
  switch (color_type) {
    case PNG_COLOR_TYPE_RGB:
    case PNG_COLOR_TYPE_PALETTE:
      return png_get_valid(png, info, PNG_INFO_tRNS) != 0 ? 4 : 3;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
    case PNG_COLOR_TYPE_RGB_ALPHA:
      return 4;
    default:
      return 1;
  }
}

}  // namespace

std::optional<Image> decode(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 8 || png_sig_cmp(bytes.data(), 0, 8) != 0) return std::nullopt;
  ReadStruct rs;
  rs.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, quiet_error, quiet_warning);
  if (rs.png == nullptr) return std::nullopt;
  rs.info = png_create_info_struct(rs.png);
  if (rs.info == nullptr) return std::nullopt;
  Source src{bytes.data(), bytes.size(), 0};
  Image image;
  std::vector<png_bytep> rows;
  if (setjmp(png_jmpbuf(rs.png))) return std::nullopt;

  png_set_read_fn(rs.png, &src, read_bytes);
  png_read_info(rs.png, rs.info);
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int bit_depth = 0;
  int color_type = 0;
  png_get_IHDR(rs.png, rs.info, &width, &height, &bit_depth, &color_type, nullptr, nullptr,
               nullptr);
  if (width == 0 || height == 0 ||
      width > static_cast<png_uint_32>(std::numeric_limits<int>::max()) ||
      height > static_cast<png_uint_32>(std::numeric_limits<int>::max())) {
    return std::nullopt;
  }
  image.width = static_cast<int>(width);
  image.height = static_cast<int>(height);
  image.channels = decoded_channels(rs.png, rs.info, color_type);
  image.depth = bit_depth == 16 ? 16 : 8;

  if (bit_depth == 16 && std::endian::native == std::endian::little) png_set_swap(rs.png);
  if (image.channels < 4) {
    png_set_strip_alpha(rs.png);
  } else {
    png_set_tRNS_to_alpha(rs.png);
  }
  if (color_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(rs.png);
  if ((color_type & PNG_COLOR_MASK_COLOR) == 0 && bit_depth < 8) {
    png_set_expand_gray_1_2_4_to_8(rs.png);
  }
  if (image.channels > 1) {
    if ((color_type & PNG_COLOR_MASK_COLOR) != 0) {
      png_set_bgr(rs.png);
    } else {
      png_set_gray_to_rgb(rs.png);
    }
  }
  png_set_interlace_handling(rs.png);
  png_read_update_info(rs.png, rs.info);
  if (png_get_rowbytes(rs.png, rs.info) != image.row_bytes()) return std::nullopt;

  image.data.resize(image.row_bytes() * static_cast<std::size_t>(image.height));
  rows.resize(static_cast<std::size_t>(image.height));
  for (std::size_t y = 0; y < rows.size(); ++y) rows[y] = image.data.data() + y * image.row_bytes();
  png_read_image(rs.png, rows.data());
  png_read_end(rs.png, nullptr);
  return image;
}

std::optional<Image> read_file(const std::filesystem::path& path) {
  auto bytes = base::read_file(path);
  if (!bytes) return std::nullopt;
  return decode(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
}

std::optional<std::vector<std::uint8_t>> encode(const PixelsView& pixels) {
  if (pixels.data == nullptr || pixels.width <= 0 || pixels.height <= 0 ||
      (pixels.channels != 1 && pixels.channels != 3 && pixels.channels != 4) ||
      (pixels.depth != 8 && pixels.depth != 16) ||
      pixels.stride < static_cast<std::size_t>(pixels.width) *
                          static_cast<std::size_t>(pixels.channels * pixels.depth / 8)) {
    return std::nullopt;
  }
  WriteStruct ws;
  ws.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, quiet_error, quiet_warning);
  if (ws.png == nullptr) return std::nullopt;
  ws.info = png_create_info_struct(ws.png);
  if (ws.info == nullptr) return std::nullopt;
  std::vector<std::uint8_t> out;
  std::vector<png_bytep> rows(static_cast<std::size_t>(pixels.height));
  for (std::size_t y = 0; y < rows.size(); ++y) {
    rows[y] = const_cast<png_bytep>(pixels.data + y * pixels.stride);
  }
  out.reserve(static_cast<std::size_t>(pixels.width) * static_cast<std::size_t>(pixels.height) +
              1024);
  if (setjmp(png_jmpbuf(ws.png))) return std::nullopt;

  png_set_write_fn(ws.png, &out, append_bytes, flush_nothing);
  const int color_type = pixels.channels == 1   ? PNG_COLOR_TYPE_GRAY
                         : pixels.channels == 3 ? PNG_COLOR_TYPE_RGB
                                                : PNG_COLOR_TYPE_RGB_ALPHA;
  png_set_IHDR(ws.png, ws.info, static_cast<png_uint_32>(pixels.width),
               static_cast<png_uint_32>(pixels.height), pixels.depth, color_type,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Speed over size: captures are written on every step and read back at once.
  png_set_compression_level(ws.png, Z_BEST_SPEED);
  png_set_compression_strategy(ws.png, Z_RLE);
  png_set_filter(ws.png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_write_info(ws.png, ws.info);
  if (pixels.channels > 1) png_set_bgr(ws.png);
  if (pixels.depth == 16 && std::endian::native == std::endian::little) png_set_swap(ws.png);
  png_write_image(ws.png, rows.data());
  png_write_end(ws.png, ws.info);
  return out;
}

}  // namespace perception::png
