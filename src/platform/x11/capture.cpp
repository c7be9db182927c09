#include "platform/x11/capture.h"

#include <X11/Xutil.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <bit>
#include <cstring>

namespace platform::x11 {

RootRect intersect(const RootRect& r, const RootRect& b) {
  // 64-bit sums: a rectangle far out of range must not wrap around into the screen.
  const long long left = std::max<long long>(r.x, b.x);
  const long long top = std::max<long long>(r.y, b.y);
  const long long right = std::min<long long>(static_cast<long long>(r.x) + r.width,
                                              static_cast<long long>(b.x) + b.width);
  const long long bottom = std::min<long long>(static_cast<long long>(r.y) + r.height,
                                               static_cast<long long>(b.y) + b.height);
  if (r.empty() || right <= left || bottom <= top) return RootRect{};
  return RootRect{static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
                  static_cast<int>(bottom - top)};
}

namespace {

int mask_shift(unsigned long mask) { return mask ? std::countr_zero(mask) : 0; }
int mask_bits(unsigned long mask) { return std::popcount(mask); }

std::uint8_t scale_to_8(unsigned long v, int bits) {
  if (bits >= 8) return static_cast<std::uint8_t>(v >> (bits - 8));
  if (bits <= 0) return 0;
  // Spread a short channel over 0..255.
  return static_cast<std::uint8_t>((v * 255) / ((1ul << bits) - 1));
}

}  // namespace

void convert_to_bgra(XImage* img, Pixels& out) {
  const int w = img->width, h = img->height;
  out.width = w;
  out.height = h;
  out.stride = static_cast<std::size_t>(w) * 4;
  out.data.resize(out.stride * static_cast<std::size_t>(h));
  const bool fast = img->bits_per_pixel == 32 && img->byte_order == LSBFirst &&
                    img->red_mask == 0xff0000 && img->green_mask == 0xff00 &&
                    img->blue_mask == 0xff;
  if (fast) {
    for (int y = 0; y < h; ++y) {
      const auto* src = reinterpret_cast<const std::uint32_t*>(
          img->data + static_cast<std::size_t>(y) * img->bytes_per_line);
      auto* dst = out.data.data() + static_cast<std::size_t>(y) * out.stride;
      for (int x = 0; x < w; ++x) {
        const std::uint32_t px = src[x] | 0xff000000u;
        std::memcpy(dst + static_cast<std::size_t>(x) * 4, &px, 4);
      }
    }
    return;
  }
  const int rs = mask_shift(img->red_mask), gs = mask_shift(img->green_mask),
            bs = mask_shift(img->blue_mask);
  const int rb = mask_bits(img->red_mask), gb = mask_bits(img->green_mask),
            bb = mask_bits(img->blue_mask);
  for (int y = 0; y < h; ++y) {
    auto* dst = out.data.data() + static_cast<std::size_t>(y) * out.stride;
    for (int x = 0; x < w; ++x) {
      const unsigned long px = XGetPixel(img, x, y);
      dst[x * 4 + 0] = scale_to_8((px & img->blue_mask) >> bs, bb);
      dst[x * 4 + 1] = scale_to_8((px & img->green_mask) >> gs, gb);
      dst[x * 4 + 2] = scale_to_8((px & img->red_mask) >> rs, rb);
      dst[x * 4 + 3] = 255;
    }
  }
}

XResult<std::unique_ptr<ScreenCapturer>> ScreenCapturer::create(const std::string& display_name) {
  auto conn = Connection::open(display_name);
  if (!conn) return std::unexpected(conn.error());
  std::unique_ptr<ScreenCapturer> c(new ScreenCapturer(std::move(*conn)));
  c->shm_ok_ = c->init_shm();
  return c;
}

ScreenCapturer::ScreenCapturer(Connection conn) : conn_(std::move(conn)) {
  visual_ = DefaultVisual(conn_.get(), conn_.screen());
  depth_ = DefaultDepth(conn_.get(), conn_.screen());
}

ScreenCapturer::~ScreenCapturer() { release_shm(); }

RootRect ScreenCapturer::screen() const {
  // The root's size from the server: the screen may have been resized since connecting.
  Window root_ret = None;
  int x = 0, y = 0;
  unsigned w = 0, h = 0, border = 0, depth = 0;
  if (conn_.alive() &&
      XGetGeometry(conn_.get(), conn_.root(), &root_ret, &x, &y, &w, &h, &border, &depth))
    return RootRect{0, 0, static_cast<int>(w), static_cast<int>(h)};
  return RootRect{0, 0, conn_.screen_width(), conn_.screen_height()};
}

bool ScreenCapturer::init_shm() {
  Display* d = conn_.get();
  if (!XShmQueryExtension(d)) return false;
  RootRect s = screen();
  // ZPixmap of the root depth; 4 bytes per pixel covers every depth up to 32.
  const std::size_t size =
      static_cast<std::size_t>(s.width) * static_cast<std::size_t>(s.height) * 4;
  shm_.shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
  if (shm_.shmid < 0) return false;
  void* addr = shmat(shm_.shmid, nullptr, 0);
  if (addr == reinterpret_cast<void*>(-1)) {
    shmctl(shm_.shmid, IPC_RMID, nullptr);
    return false;
  }
  shm_.shmaddr = static_cast<char*>(addr);
  shm_.readOnly = False;
  ErrorTrap trap(d);
  XShmAttach(d, &shm_);
  const bool attached = !trap.sync();  // a remote or sandboxed server refuses
  // Marked for removal now: the segment goes away with the last detach, even after a crash.
  shmctl(shm_.shmid, IPC_RMID, nullptr);
  if (!attached) {
    shmdt(shm_.shmaddr);
    shm_ = {};
    return false;
  }
  shm_attached_ = true;
  shm_size_ = size;
  return true;
}

void ScreenCapturer::release_shm() {
  if (shm_attached_ && conn_.alive()) {
    XShmDetach(conn_.get(), &shm_);
    XSync(conn_.get(), False);
  }
  if (shm_.shmaddr) shmdt(shm_.shmaddr);
  shm_ = {};
  shm_attached_ = false;
  shm_size_ = 0;
}

void ScreenCapturer::disable_shm() {
  release_shm();
  shm_ok_ = false;
}

XResult<RootRect> ScreenCapturer::capture(const RootRect& rect, Pixels& out) {
  if (!conn_.alive()) return std::unexpected(XFailure{"X connection lost"});
  RootRect r = intersect(rect, screen());
  if (r.empty()) return std::unexpected(XFailure{"the rectangle lies outside the screen"});
  if (shm_ok_) {
    const std::size_t need =
        static_cast<std::size_t>(r.width) * static_cast<std::size_t>(r.height) * 4;
    if (need > shm_size_) {
      // The screen grew: a new segment of the new size.
      release_shm();
      shm_ok_ = init_shm();
    }
    if (shm_ok_) {
      if (auto res = grab_shm(r, out)) return r;
    }
  }
  if (auto res = grab_get_image(r, out); !res) return std::unexpected(res.error());
  return r;
}

XResult<void> ScreenCapturer::grab_shm(const RootRect& r, Pixels& out) {
  Display* d = conn_.get();
  XImage* img =
      XShmCreateImage(d, visual_, static_cast<unsigned>(depth_), ZPixmap, shm_.shmaddr, &shm_,
                      static_cast<unsigned>(r.width), static_cast<unsigned>(r.height));
  if (!img) return std::unexpected(XFailure{"cannot create a shared-memory image"});
  XResult<void> result;
  if (static_cast<std::size_t>(img->bytes_per_line) * static_cast<std::size_t>(r.height) >
      shm_size_) {
    result = std::unexpected(XFailure{"shared-memory segment too small"});
  } else {
    ErrorTrap trap(d);
    const Bool ok = XShmGetImage(d, conn_.root(), img, r.x, r.y, AllPlanes);
    if (!ok || trap.first_error())
      result = std::unexpected(XFailure{"XShmGetImage failed"});
    else
      convert_to_bgra(img, out);
  }
  img->data = nullptr;  // the segment is ours, not the image's
  XDestroyImage(img);
  return result;
}

XResult<void> ScreenCapturer::grab_get_image(const RootRect& r, Pixels& out) {
  Display* d = conn_.get();
  ErrorTrap trap(d);
  XImage* img = XGetImage(d, conn_.root(), r.x, r.y, static_cast<unsigned>(r.width),
                          static_cast<unsigned>(r.height), AllPlanes, ZPixmap);
  if (!img || trap.first_error()) {
    if (img) XDestroyImage(img);
    return std::unexpected(XFailure{"XGetImage failed"});
  }
  convert_to_bgra(img, out);
  XDestroyImage(img);
  return {};
}

}  // namespace platform::x11
