#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "minisign_fixture.h"
#include "support/temp_dir.h"
#include "updater/signature.h"

namespace updater {
namespace {

using testing::b64;
using testing::Signer;

const std::vector<std::uint8_t> kPackage = {'d', 'e', 'b', 0, 1, 2, 3, 255};
const ExpectedPackage kExpected{"1.3.0", "pavro_1.3.0_amd64.deb"};
const std::string kComment = "timestamp:1700000000\tfile:pavro_1.3.0_amd64.deb\tversion:1.3.0";

struct Verify {
  std::vector<std::string> lines;
  bool operator()(const std::vector<std::uint8_t>& data, const std::string& sig,
                  const std::string& key, const ExpectedPackage& expected = kExpected) {
    auto r = verify_signature_bytes(data, sig, key, expected,
                                    [this](const std::string& l) { lines.push_back(l); });
    if (!r) {
      EXPECT_EQ(r.error().error_code, "UPDATER_INVALID_SIGNATURE");
    }
    return r.has_value();
  }
  bool logged(std::string_view prefix) const {
    for (const auto& l : lines)
      if (l.starts_with(prefix)) return true;
    return false;
  }
};

TEST(SignatureVerify, LegacyAndPrehashedSignaturesVerify) {
  const Signer signer(1);
  for (bool prehashed : {false, true}) {
    Verify v;
    EXPECT_TRUE(
        v(kPackage, signer.signature_text(kPackage, kComment, prehashed), signer.pubkey_text()));
    EXPECT_TRUE(
        v.logged("[Updater] signature verify context: payload_sha256=" + sha256_hex(kPackage)));
  }
}

TEST(SignatureVerify, RefusesTamperingOtherKeysAndBadEncodings) {
  const Signer signer(1);
  const Signer other(1);  // same key id, another key
  const Signer other_id(2);
  const std::string good = signer.signature_text(kPackage, kComment, true);
  auto tampered = kPackage;
  tampered.back() ^= 1;
  struct Case {
    const char* name;
    std::vector<std::uint8_t> data;
    std::string sig;
    std::string key;
    const char* line;
  };
  const std::vector<Case> cases = {
      {"tampered package", tampered, good, signer.pubkey_text(),
       "[Updater] signature verify failed: verify error: "},
      {"another key", kPackage, good, other.pubkey_text(),
       "[Updater] signature verify failed: verify error: "},
      {"another key id", kPackage, good, other_id.pubkey_text(),
       "[Updater] signature verify failed: verify error: "},
      {"trailing line break", kPackage, good + "\n", signer.pubkey_text(),
       "[Updater] signature verify failed: signature base64 decode error: "},
      {"key not Base64", kPackage, good, "%%%",
       "[Updater] signature verify failed: pubkey base64 decode error: "},
      {"key not a key file", kPackage, good, b64("hello"),
       "[Updater] signature verify failed: pubkey parse error: "},
      {"signature not UTF-8", kPackage, b64("\xff\xfe"), signer.pubkey_text(),
       "[Updater] signature verify failed: signature utf8 decode error: "},
      {"signature not a signature file", kPackage, b64("one line"), signer.pubkey_text(),
       "[Updater] signature verify failed: signature parse error: "},
  };
  for (const auto& c : cases) {
    Verify v;
    EXPECT_FALSE(v(c.data, c.sig, c.key)) << c.name;
    EXPECT_TRUE(v.logged(c.line)) << c.name;
  }
}

TEST(SignatureVerify, TrustedCommentMustNameThisReleaseAndFile) {
  const Signer signer(1);
  // A genuine signature of an older release must not install as the newer one (no downgrade).
  const std::string old_sig = signer.signature_text(
      kPackage, "timestamp:1\tfile:pavro_1.2.0_amd64.deb\tversion:1.2.0", false);
  Verify v;
  EXPECT_FALSE(v(kPackage, old_sig, signer.pubkey_text()));
  EXPECT_TRUE(v.logged("[Updater] signature verify failed: verify error: trusted comment"));
  EXPECT_FALSE(Verify{}(kPackage,
                        signer.signature_text(kPackage, "version:1.3.0\tfile:other.deb", false),
                        signer.pubkey_text()));
  EXPECT_FALSE(Verify{}(kPackage, signer.signature_text(kPackage, "timestamp:1", false),
                        signer.pubkey_text()));
  // "v1.3.0" names the same version.
  EXPECT_TRUE(Verify{}(
      kPackage, signer.signature_text(kPackage, "file:pavro_1.3.0_amd64.deb version:v1.3.0", false),
      signer.pubkey_text()));
  // A changed trusted comment breaks the global signature.
  std::string forged =
      signer.signature_text(kPackage, "version:1.2.0\tfile:pavro_1.3.0_amd64.deb", false);
  std::vector<unsigned char> raw(forged.size());
  std::size_t len = 0;
  ASSERT_EQ(sodium_base642bin(raw.data(), raw.size(), forged.data(), forged.size(), nullptr, &len,
                              nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  std::string text(reinterpret_cast<const char*>(raw.data()), len);
  text.replace(text.find("version:1.2.0"), 13, "version:1.3.0");
  Verify forged_v;
  EXPECT_FALSE(forged_v(kPackage, b64(text), signer.pubkey_text()));
  EXPECT_TRUE(forged_v.logged(
      "[Updater] signature verify failed: verify error: trusted comment signature"));
}

// Files written by the minisign tool itself verify (prehashed, its default, and legacy).
TEST(SignatureVerify, AcceptsFilesMadeByMinisign) {
  if (std::system("minisign -v >/dev/null 2>&1") != 0) GTEST_SKIP() << "minisign not installed";
  testsupport::TempDir dir("pavro-updater-sig");
  const auto pk = dir.path() / "key.pub";
  const auto sk = dir.path() / "key.sec";
  const auto pkg = dir.path() / "pavro_1.3.0_amd64.deb";
  testsupport::write_file(pkg, std::string(kPackage.begin(), kPackage.end()));
  const std::string gen =
      "minisign -G -W -p '" + pk.string() + "' -s '" + sk.string() + "' >/dev/null";
  ASSERT_EQ(std::system(gen.c_str()), 0);
  const std::string key = b64(testsupport::read_file(pk));
  for (const char* legacy : {"", "-l"}) {
    const std::string sign = "minisign -S " + std::string(legacy) + " -s '" + sk.string() +
                             "' -m '" + pkg.string() +
                             "' -t 'file:pavro_1.3.0_amd64.deb version:1.3.0' >/dev/null";
    ASSERT_EQ(std::system(sign.c_str()), 0);
    const std::string sig = b64(testsupport::read_file(pkg.string() + ".minisig"));
    Verify v;
    EXPECT_TRUE(v(kPackage, sig, key)) << legacy << (v.lines.empty() ? "" : v.lines.back());
  }
}

TEST(UrlFileName, LastSegmentWithoutQuery) {
  EXPECT_EQ(url_file_name("https://h/a/b/pavro_1.3.0_amd64.deb?x=1#f"), "pavro_1.3.0_amd64.deb");
  EXPECT_EQ(url_file_name("https://h/"), "");
}

}  // namespace
}  // namespace updater
