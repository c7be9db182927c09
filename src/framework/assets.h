// The pages' files, embedded in the program brotli-compressed, and the local folders the
// "asset" scheme may serve.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/result.h"

namespace framework {

// One embedded file under its URL path ("/new.html", "/assets/new-1a2b3c4d.js").
struct EmbeddedAsset {
  std::string_view path;
  const std::uint8_t* data;  // brotli-compressed
  std::size_t size;
};

// What a request is answered with.
struct ServedAsset {
  std::string path;  // the table key that answered
  std::string mime;
  std::vector<std::uint8_t> bytes;
};

class AssetTable {
 public:
  explicit AssetTable(std::span<const EmbeddedAsset> assets) : assets_(assets) {}

  // The request's path; else the path with ".html" appended; else "/index.html".
  // Errors: "not found: <path>" when not even "/index.html" exists, "corrupt asset: <key>"
  // when an entry does not decompress.
  Result<ServedAsset> serve(std::string_view request_path) const;
  std::vector<std::string> paths() const;

 private:
  const EmbeddedAsset* find(std::string_view path) const;
  std::span<const EmbeddedAsset> assets_;
};

// The media type for a file name's extension; "application/octet-stream" when unknown.
std::string_view mime_for(std::string_view path);

// Decompresses brotli bytes.
Result<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> compressed);

// The folders whose files the "asset" scheme serves.
class AssetScopes {
 public:
  // Folders that do not exist yet are kept by their lexical path and resolved when asked.
  explicit AssetScopes(std::vector<std::filesystem::path> folders) : folders_(std::move(folders)) {}

  // The real path of `requested` when it names an existing regular file inside one of the
  // folders once every symbolic link and ".." is resolved. Errors: "forbidden" (outside
  // every folder, or not absolute), "not found" (inside, but missing or not a file).
  Result<std::filesystem::path> resolve(const std::filesystem::path& requested) const;

 private:
  std::vector<std::filesystem::path> folders_;
};

// Decodes %XX escapes; fails on a malformed escape or an escaped NUL.
Result<std::string> percent_decode(std::string_view text);

}  // namespace framework
