#include "updater/download.h"

#include <openssl/evp.h>
#include <sodium.h>
#include <sys/mman.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "base/task_queue.h"
#include "updater/text_format.h"

namespace updater {
namespace {

// A large body is written into fresh memory page by page; asking for huge pages where the
// system grants them on request spares most of the page faults (a hint: failure is harmless).
void prefer_huge_pages(const std::vector<std::uint8_t>& buffer) {
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(buffer.data());
  const std::uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t last = (begin + buffer.capacity()) & ~(kHuge - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

std::string hex_lower(std::span<const std::uint8_t> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (auto b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// The package buffer and its two digests. The receiving thread appends pieces; one task per
// digest, each on a thread of its own, hashes what has been published so far, so that hashing
// overlaps the transfer.
// The buffer only moves (when a body outgrows the announced length or announces none)
// while no digest thread reads it.
class PackageReceiver {
 public:
  PackageReceiver() {
    [[maybe_unused]] const int ready = sodium_init();  // only picks the fastest code
    if (!sha256_ || EVP_DigestInit_ex(sha256_.get(), EVP_sha256(), nullptr) != 1) sha256_.reset();
    crypto_generichash_init(&blake2b_, nullptr, 0, crypto_generichash_BYTES_MAX);
    // With no thread at all the receiving thread hashes each piece. With one, the second
    // digest waits for the first to end and hashes everything then.
    for (int which : {0, 1}) {
      if (!digests_.post([this, which] { hash_published(which); })) {
        inline_hashing_ = true;
        break;
      }
    }
  }
  ~PackageReceiver() { stop_threads(); }
  PackageReceiver(const PackageReceiver&) = delete;
  PackageReceiver& operator=(const PackageReceiver&) = delete;

  void append(std::span<const std::uint8_t> piece, std::optional<std::uint64_t> length) {
    if (bytes_.empty() && length && *length > bytes_.capacity()) {
      grow(static_cast<std::size_t>(*length));
      prefer_huge_pages(bytes_);
    }
    if (bytes_.size() + piece.size() > bytes_.capacity()) {
      grow(std::max(bytes_.capacity() * 2, bytes_.size() + piece.size()));
    }
    // Within the capacity the buffer stays where it is; the digests read only what was
    // published before.
    const std::size_t old_size = bytes_.size();
    bytes_.resize(old_size + piece.size());
    std::memcpy(bytes_.data() + old_size, piece.data(), piece.size());
    if (inline_hashing_) {
      update(0, piece);
      update(1, piece);
      return;
    }
    // The digests are woken once per megabyte, not for every piece of a few kilobytes.
    if (bytes_.size() - last_published_ < kPublishStep) return;
    publish();
  }

  DownloadedPackage finish() {
    if (!inline_hashing_) publish();
    stop_threads();
    DownloadedPackage out;
    std::array<std::uint8_t, 32> sha{};
    unsigned int sha_len = 0;
    if (sha256_ && EVP_DigestFinal_ex(sha256_.get(), sha.data(), &sha_len) == 1 &&
        sha_len == sha.size()) {
      out.digests.sha256_hex = hex_lower(sha);
    }
    crypto_generichash_final(&blake2b_, out.digests.blake2b512.data(),
                             out.digests.blake2b512.size());
    out.bytes = std::move(bytes_);
    return out;
  }

 private:
  void update(int which, std::span<const std::uint8_t> piece) {
    if (which == 0) {
      if (sha256_ && EVP_DigestUpdate(sha256_.get(), piece.data(), piece.size()) != 1) {
        sha256_.reset();
      }
    } else {
      crypto_generichash_update(&blake2b_, piece.data(), piece.size());
    }
  }

  static constexpr std::size_t kPublishStep = std::size_t{1} << 20;

  // Moves the buffer while no digest reads it, and tells the digests where it went.
  void grow(std::size_t capacity) {
    std::unique_lock moving(moving_);
    bytes_.reserve(capacity);
    std::lock_guard lock(mutex_);
    base_ = bytes_.data();
  }

  void publish() {
    {
      std::lock_guard lock(mutex_);
      published_ = bytes_.size();
      base_ = bytes_.data();
    }
    last_published_ = bytes_.size();
    ready_.notify_all();
  }

  void hash_published(int which) {
    std::size_t done = 0;
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return published_ > done || finished_; });
        if (published_ == done) return;  // finished, and everything is hashed
      }
      std::shared_lock reading(moving_);
      const std::uint8_t* base = nullptr;
      std::size_t end = 0;
      {
        std::lock_guard lock(mutex_);
        base = base_;
        end = published_;
      }
      update(which, {base + done, end - done});
      done = end;
    }
  }

  void stop_threads() {
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
    }
    ready_.notify_all();
    digests_.stop(base::TaskQueue::Pending::run);
  }

  std::vector<std::uint8_t> bytes_;
  // SHA-256 through OpenSSL, which uses the processor's SHA instructions where it has them.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> sha256_{EVP_MD_CTX_new(),
                                                                  &EVP_MD_CTX_free};
  crypto_generichash_state blake2b_{};
  bool inline_hashing_ = false;
  std::shared_mutex moving_;  // held shared while a digest reads, exclusively while it moves
  std::mutex mutex_;
  std::condition_variable ready_;
  const std::uint8_t* base_ = nullptr;
  std::size_t published_ = 0;
  std::size_t last_published_ = 0;  // the receiving thread's copy
  bool finished_ = false;
  // Last, so that it goes first: its tasks use everything above.
  base::TaskQueue digests_{base::TaskQueue::Options{.max_threads = 2, .name = "pavro-digest"}};
};

}  // namespace

std::optional<double> progress_percent(std::uint64_t received,
                                       std::optional<std::uint64_t> content_length) {
  if (!content_length || *content_length == 0) return std::nullopt;
  return std::min(100.0,
                  static_cast<double>(received) * 100.0 / static_cast<double>(*content_length));
}

std::expected<DownloadedPackage, DownloadError> download_package(
    const std::string& url, const DownloadOptions& options,
    const std::function<void(const DownloadProgress&)>& on_progress, const LogLine& log) {
  HttpLimits limits = options.limits;
  limits.max_body_bytes = std::min(options.max_package_bytes, kMaxPackageBytes);
  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> last_report;
  DownloadProgress latest;
  bool latest_reported = true;
  const auto report = [&](std::uint64_t received, std::optional<std::uint64_t> length) {
    // A repeat of the figures while the body waits: sends what the spacing held back, once.
    const bool repeat = received == latest.downloaded_bytes && length == latest.content_length;
    if (repeat && latest_reported) return;
    if (!repeat) {
      latest = {received, length, progress_percent(received, length)};
      latest_reported = false;
    }
    const auto now = Clock::now();
    if (last_report && now - *last_report < options.progress_spacing) return;
    last_report = now;
    latest_reported = true;
    if (on_progress) on_progress(latest);
  };
  PackageReceiver receiver;
  const BodySink sink = [&receiver](std::span<const std::uint8_t> piece,
                                    std::optional<std::uint64_t> length) {
    receiver.append(piece, length);
    return true;
  };
  HttpResponse response;
  const auto error =
      http_get(url, {"Accept: application/octet-stream"}, limits, response, report, sink);
  if (error) {
    log(detail::fill("[Updater] download failed: {}", error->message));
    return std::unexpected(DownloadError{UpdaterError::make(kDownloadFailed), false});
  }
  if (response.status < 200 || response.status > 299) {
    log(detail::fill("[Updater] download failed: status={}", status_with_reason(response.status)));
    return std::unexpected(DownloadError{UpdaterError::make(kDownloadFailed), true});
  }
  if (!latest_reported && on_progress) on_progress(latest);
  auto package = receiver.finish();
  // Without a digest the package is hashed again, whole, where it is needed.
  if (package.digests.sha256_hex.empty()) package.digests.sha256_hex = sha256_hex(package.bytes);
  return package;
}

}  // namespace updater
