#pragma once
// Minisign signatures of update packages (Ed25519 over the package, or over its BLAKE2b-512
// digest), checked against the public key compiled into the program.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "updater/error.h"
#include "updater/manifest.h"

namespace updater {

// The update public key: the text of a minisign public-key file, Base64-encoded as a whole.
// Test builds let PAVRO_UPDATER_PUBKEY replace the compiled-in key.
std::optional<std::string> resolve_pubkey();

// SHA-256 as 64 lower-case hex digits.
std::string sha256_hex(std::span<const std::uint8_t> bytes);

// What the signature's trusted comment must name: the release's version and the package's file
// name, so that a validly signed older or other package is refused.
struct ExpectedPackage {
  std::string version;
  std::string file_name;
};

// Digests of a package computed while it was received, so verification need not read the
// whole package again.
struct PackageDigests {
  std::string sha256_hex;
  std::array<std::uint8_t, 64> blake2b512{};
};

// The last path segment of a URL, without query or fragment.
std::string url_file_name(std::string_view url);

// Decodes key and signature (both Base64 of the whole file, no trailing line break) and verifies
// the package and the trusted comment. Every failure logs one line and is
// "UPDATER_INVALID_SIGNATURE". `digests`, when given, must be those of `bytes`.
std::expected<void, UpdaterError> verify_signature_bytes(std::span<const std::uint8_t> bytes,
                                                         std::string_view signature_b64,
                                                         std::string_view pubkey_b64,
                                                         const ExpectedPackage& expected,
                                                         const LogLine& log,
                                                         const PackageDigests* digests = nullptr);

}  // namespace updater
