#include "framework/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace framework {

const EmbeddedAsset* AssetTable::find(std::string_view path) const {
  auto it = std::find_if(assets_.begin(), assets_.end(),
                         [&](const EmbeddedAsset& a) { return a.path == path; });
  return it == assets_.end() ? nullptr : &*it;
}

std::vector<std::string> AssetTable::paths() const {
  std::vector<std::string> out;
  for (const EmbeddedAsset& a : assets_) out.emplace_back(a.path);
  return out;
}

Result<ServedAsset> AssetTable::serve(std::string_view request_path) const {
  const EmbeddedAsset* entry = find(request_path);
  if (entry == nullptr) entry = find(std::string(request_path) + ".html");
  if (entry == nullptr) entry = find("/index.html");
  if (entry == nullptr) return std::unexpected("not found: " + std::string(request_path));
  auto bytes = brotli_decompress({entry->data, entry->size});
  if (!bytes) return std::unexpected("corrupt asset: " + std::string(entry->path));
  return ServedAsset{std::string(entry->path), std::string(mime_for(entry->path)),
                     std::move(*bytes)};
}

std::string_view mime_for(std::string_view path) {
  struct Kind {
    std::string_view ext, mime;
  };
  static constexpr Kind kinds[] = {
      {".html", "text/html"},    {".js", "text/javascript"},    {".mjs", "text/javascript"},
      {".css", "text/css"},      {".json", "application/json"}, {".png", "image/png"},
      {".svg", "image/svg+xml"}, {".ico", "image/x-icon"},      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},   {".webp", "image/webp"},       {".woff2", "font/woff2"},
      {".woff", "font/woff"},    {".txt", "text/plain"},        {".wasm", "application/wasm"},
  };
  for (const Kind& k : kinds) {
    if (path.size() >= k.ext.size() && path.substr(path.size() - k.ext.size()) == k.ext) {
      return k.mime;
    }
  }
  return "application/octet-stream";
}

Result<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> compressed) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::unexpected(std::string("out of memory"));
  std::vector<std::uint8_t> out;
  std::size_t available_in = compressed.size();
  const std::uint8_t* next_in = compressed.data();
  for (;;) {
    std::uint8_t buffer[1 << 16];
    std::size_t available_out = sizeof buffer;
    std::uint8_t* next_out = buffer;
    auto result = BrotliDecoderDecompressStream(state.get(), &available_in, &next_in,
                                                &available_out, &next_out, nullptr);
    out.insert(out.end(), buffer, next_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS) return out;
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    return std::unexpected(std::string("invalid brotli data"));
  }
}

Result<std::filesystem::path> AssetScopes::resolve(const std::filesystem::path& requested) const {
  if (!requested.is_absolute()) return std::unexpected(std::string("forbidden"));
  std::error_code ec;
  // Resolves every link and "..": a path that leaves a folder by either is outside it.
  std::filesystem::path real = std::filesystem::weakly_canonical(requested, ec);
  if (ec) return std::unexpected(std::string("forbidden"));
  for (const auto& folder : folders_) {
    std::filesystem::path root = std::filesystem::weakly_canonical(folder, ec);
    if (ec || root.empty()) continue;
    auto [r, p] = std::mismatch(root.begin(), root.end(), real.begin(), real.end());
    if (r != root.end() || p == real.end()) continue;  // not strictly below the folder
    if (!std::filesystem::is_regular_file(real, ec)) {
      return std::unexpected(std::string("not found"));
    }
    return real;
  }
  return std::unexpected(std::string("forbidden"));
}

Result<std::string> percent_decode(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::unexpected(std::string("malformed escape"));
    int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
    if (hi < 0 || lo < 0) return std::unexpected(std::string("malformed escape"));
    char c = static_cast<char>(hi * 16 + lo);
    if (c == '\0') return std::unexpected(std::string("escaped NUL"));
    out += c;
    i += 2;
  }
  return out;
}

}  // namespace framework
