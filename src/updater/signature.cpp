#include "updater/signature.h"

#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>
#include "updater/text_format.h"

#include "base/text.h"
#include "base/utf8.h"
#include "updater/semver.h"

#ifndef PAVRO_UPDATER_PUBKEY
#define PAVRO_UPDATER_PUBKEY ""
#endif

namespace updater {
namespace {

constexpr std::size_t kKeyIdBytes = 8;

struct PublicKey {
  std::array<std::uint8_t, kKeyIdBytes> key_id{};
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> key{};
};

struct SignatureFile {
  bool prehashed = false;
  std::array<std::uint8_t, kKeyIdBytes> key_id{};
  std::array<std::uint8_t, crypto_sign_BYTES> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, crypto_sign_BYTES> global_signature{};
};

// Strict standard Base64: no white space, no line break, nothing after the padding.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == text.npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

std::expected<PublicKey, std::string> parse_public_key(std::string_view text) {
  const auto lines = lines_of(text);
  if (lines.size() < 2 || !lines[0].starts_with("untrusted comment: ")) {
    return std::unexpected(std::string("expected an untrusted comment and a key line"));
  }
  const auto raw = base64_decode(base::trim_unicode_space(lines[1]));
  if (!raw || raw->size() != 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES) {
    return std::unexpected(std::string("invalid key encoding"));
  }
  if ((*raw)[0] != 'E' || (*raw)[1] != 'd')
    return std::unexpected(std::string("unsupported key algorithm"));
  PublicKey pk;
  std::copy_n(raw->begin() + 2, kKeyIdBytes, pk.key_id.begin());
  std::copy_n(raw->begin() + 2 + kKeyIdBytes, pk.key.size(), pk.key.begin());
  return pk;
}

std::expected<SignatureFile, std::string> parse_signature_file(std::string_view text) {
  const auto lines = lines_of(text);
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment: ") ||
      !lines[2].starts_with("trusted comment: ")) {
    return std::unexpected(std::string("expected four lines with untrusted and trusted comments"));
  }
  SignatureFile sig;
  const auto raw = base64_decode(base::trim_unicode_space(lines[1]));
  if (!raw || raw->size() != 2 + kKeyIdBytes + crypto_sign_BYTES) {
    return std::unexpected(std::string("invalid signature encoding"));
  }
  if ((*raw)[0] == 'E' && (*raw)[1] == 'd') {
    sig.prehashed = false;
  } else if ((*raw)[0] == 'E' && (*raw)[1] == 'D') {
    sig.prehashed = true;
  } else {
    return std::unexpected(std::string("unsupported signature algorithm"));
  }
  std::copy_n(raw->begin() + 2, kKeyIdBytes, sig.key_id.begin());
  std::copy_n(raw->begin() + 2 + kKeyIdBytes, crypto_sign_BYTES, sig.signature.begin());
  sig.trusted_comment = std::string(lines[2].substr(std::string_view("trusted comment: ").size()));
  const auto global = base64_decode(base::trim_unicode_space(lines[3]));
  if (!global || global->size() != crypto_sign_BYTES) {
    return std::unexpected(std::string("invalid global signature encoding"));
  }
  std::copy(global->begin(), global->end(), sig.global_signature.begin());
  return sig;
}

// The value of a "name:value" field of the trusted comment (fields separated by tabs or spaces).
std::optional<std::string_view> comment_field(std::string_view comment, std::string_view name) {
  std::optional<std::string_view> found;
  std::size_t start = 0;
  while (start < comment.size()) {
    const auto cut = comment.find_first_of("\t ", start);
    const auto field = comment.substr(start, cut == comment.npos ? comment.npos : cut - start);
    if (field.size() > name.size() && field.starts_with(name) && field[name.size()] == ':') {
      found = field.substr(name.size() + 1);
    }
    if (cut == comment.npos) break;
    start = cut + 1;
  }
  return found;
}

std::string sha12(std::span<const std::uint8_t> bytes) { return sha256_hex(bytes).substr(0, 12); }

std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

std::optional<std::string> resolve_pubkey() {
#ifdef PAVRO_TEST_HOOKS
  if (const char* env = std::getenv("PAVRO_UPDATER_PUBKEY")) {
    const auto trimmed = base::trim_unicode_space(env);
    if (!trimmed.empty()) return std::string(trimmed);
  }
#endif
  const auto built_in = base::trim_unicode_space(PAVRO_UPDATER_PUBKEY);
  if (built_in.empty()) return std::nullopt;
  return std::string(built_in);
}

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int len = 0;
  // OpenSSL uses the processor's SHA instructions where it has them; libsodium otherwise.
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &len, EVP_sha256(), nullptr) != 1 ||
      len != crypto_hash_sha256_BYTES) {
    crypto_hash_sha256(digest.data(), bytes.data(), bytes.size());
    len = crypto_hash_sha256_BYTES;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

std::string url_file_name(std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  const auto slash = url.rfind('/');
  return std::string(slash == url.npos ? url : url.substr(slash + 1));
}

std::expected<void, UpdaterError> verify_signature_bytes(std::span<const std::uint8_t> bytes,
                                                         std::string_view signature_b64,
                                                         std::string_view pubkey_b64,
                                                         const ExpectedPackage& expected,
                                                         const LogLine& log,
                                                         const PackageDigests* digests) {
  const auto fail = std::unexpected(UpdaterError::make(kInvalidSignature));
  if (sodium_init() < 0) {
    log("[Updater] signature verify failed: crypto library unavailable");
    return fail;
  }
  const auto key_raw = base64_decode(pubkey_b64);
  if (!key_raw) {
    log(detail::fill(
        "[Updater] signature verify failed: pubkey base64 decode error: invalid Base64 (len={})",
        pubkey_b64.size()));
    return fail;
  }
  const std::string_view key_text(reinterpret_cast<const char*>(key_raw->data()), key_raw->size());
  if (!base::is_valid_utf8(key_text)) {
    log("[Updater] signature verify failed: pubkey utf8 decode error: invalid UTF-8");
    return fail;
  }
  const auto key = parse_public_key(key_text);
  if (!key) {
    log(detail::fill("[Updater] signature verify failed: pubkey parse error: {}", key.error()));
    return fail;
  }
  const auto sig_raw = base64_decode(signature_b64);
  if (!sig_raw) {
    log(detail::fill(
        "[Updater] signature verify failed: signature base64 decode error: invalid Base64 (len={})",
        signature_b64.size()));
    return fail;
  }
  const std::string_view sig_text(reinterpret_cast<const char*>(sig_raw->data()), sig_raw->size());
  if (!base::is_valid_utf8(sig_text)) {
    log("[Updater] signature verify failed: signature utf8 decode error: invalid UTF-8");
    return fail;
  }
  const std::string payload_sha = digests ? digests->sha256_hex : sha256_hex(bytes);
  log(detail::fill(
      "[Updater] signature verify context: payload_sha256={} bytes={} pubkey_b64_len={} "
      "pubkey_raw_len={} pubkey_raw_sha12={} pubkey_text_sha12={} signature_b64_len={} "
      "signature_raw_len={} signature_raw_sha12={} signature_text_sha12={}",
      payload_sha, bytes.size(), pubkey_b64.size(), key_raw->size(), sha12(*key_raw),
      sha12(as_bytes(key_text)), signature_b64.size(), sig_raw->size(), sha12(*sig_raw),
      sha12(as_bytes(sig_text))));
  const auto sig = parse_signature_file(sig_text);
  if (!sig) {
    log(detail::fill("[Updater] signature verify failed: signature parse error: {}", sig.error()));
    return fail;
  }
  const auto verify_error = [&](std::string_view why) {
    log(detail::fill("[Updater] signature verify failed: verify error: {} payload_sha256={}", why,
                     payload_sha));
    return fail;
  };
  if (sig->key_id != key->key_id) return verify_error("signed with another key");
  int ok = -1;
  if (sig->prehashed) {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    static_assert(crypto_generichash_BYTES_MAX == PackageDigests{}.blake2b512.size());
    if (digests) {
      digest = digests->blake2b512;
    } else {
      crypto_generichash(digest.data(), digest.size(), bytes.data(), bytes.size(), nullptr, 0);
    }
    ok = crypto_sign_verify_detached(sig->signature.data(), digest.data(), digest.size(),
                                     key->key.data());
  } else {
    ok = crypto_sign_verify_detached(sig->signature.data(), bytes.data(), bytes.size(),
                                     key->key.data());
  }
  if (ok != 0) return verify_error("signature does not match the package");
  std::vector<std::uint8_t> global_message(sig->signature.begin(), sig->signature.end());
  global_message.insert(global_message.end(), sig->trusted_comment.begin(),
                        sig->trusted_comment.end());
  if (crypto_sign_verify_detached(sig->global_signature.data(), global_message.data(),
                                  global_message.size(), key->key.data()) != 0) {
    return verify_error("trusted comment signature does not match");
  }
  // The signed comment binds the signature to one release: an older or different package that
  // carries a valid signature of its own is refused.
  const auto version = comment_field(sig->trusted_comment, "version");
  const auto want = parse_version_str(expected.version);
  const auto have = version ? parse_version_str(*version) : std::nullopt;
  if (!want || !have || compare(*want, *have) != 0) {
    return verify_error("trusted comment does not name the release version");
  }
  const auto file = comment_field(sig->trusted_comment, "file");
  if (!file || *file != expected.file_name)
    return verify_error("trusted comment does not name the package file");
  return {};
}

}  // namespace updater
