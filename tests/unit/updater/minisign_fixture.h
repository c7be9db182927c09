// Minisign keys and signatures made by the tests themselves with libsodium, the way the
// release tooling writes them.
#pragma once

#include <sodium.h>
#include <cstdlib>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace updater::testing {

inline std::string b64(const void* data, std::size_t len) {
  std::string out(sodium_base64_ENCODED_LEN(len, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), static_cast<const unsigned char*>(data), len,
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}
inline std::string b64(std::string_view s) { return b64(s.data(), s.size()); }

// A signing key and minisign files made with it.
struct Signer {
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
  std::array<unsigned char, 8> key_id{};

  explicit Signer(unsigned char id) {
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(pk.data(), sk.data());
    key_id.fill(id);
  }

  // The key text as configured: the public-key file, Base64-encoded as a whole.
  std::string pubkey_text() const {
    std::string raw = "Ed";
    raw.append(reinterpret_cast<const char*>(key_id.data()), key_id.size());
    raw.append(reinterpret_cast<const char*>(pk.data()), pk.size());
    return b64("untrusted comment: minisign public key\n" + b64(raw) + "\n");
  }

  std::string signature_text(const std::vector<std::uint8_t>& data, std::string_view comment,
                             bool prehashed) const {
    std::array<unsigned char, crypto_sign_BYTES> sig{};
    if (prehashed) {
      std::array<unsigned char, crypto_generichash_BYTES_MAX> h{};
      crypto_generichash(h.data(), h.size(), data.data(), data.size(), nullptr, 0);
      crypto_sign_detached(sig.data(), nullptr, h.data(), h.size(), sk.data());
    } else {
      crypto_sign_detached(sig.data(), nullptr, data.data(), data.size(), sk.data());
    }
    std::string raw = prehashed ? "ED" : "Ed";
    raw.append(reinterpret_cast<const char*>(key_id.data()), key_id.size());
    raw.append(reinterpret_cast<const char*>(sig.data()), sig.size());
    std::string global_msg(reinterpret_cast<const char*>(sig.data()), sig.size());
    global_msg += comment;
    std::array<unsigned char, crypto_sign_BYTES> global{};
    crypto_sign_detached(global.data(), nullptr,
                         reinterpret_cast<const unsigned char*>(global_msg.data()),
                         global_msg.size(), sk.data());
    return b64("untrusted comment: signature from minisign secret key\n" + b64(raw) +
               "\ntrusted comment: " + std::string(comment) + "\n" +
               b64(global.data(), global.size()) + "\n");
  }
};

}  // namespace updater::testing
