#include "framework/assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>

#include "framework/menu.h"

namespace {

using framework::AssetScopes;
using framework::AssetTable;
using framework::EmbeddedAsset;

std::vector<std::uint8_t> brotli(std::string_view text) {
  std::size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
  std::vector<std::uint8_t> out(size);
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                    out.data()));
  out.resize(size);
  return out;
}

std::string text_of(const framework::ServedAsset& served) {
  return std::string(served.bytes.begin(), served.bytes.end());
}

TEST(AssetTable, ServesByPathThenWithHtmlThenTheOverlayPage) {
  auto index = brotli("overlay page"), page = brotli("main page"), script = brotli("code();");
  const EmbeddedAsset assets[] = {
      {"/index.html", index.data(), index.size()},
      {"/new.html", page.data(), page.size()},
      {"/assets/new-1a-b2c3d.js", script.data(), script.size()},
  };
  AssetTable table(assets);
  struct Case {
    const char* request;
    const char* key;
    const char* mime;
    const char* body;
  } cases[] = {
      {"/new.html", "/new.html", "text/html", "main page"},
      {"/new", "/new.html", "text/html", "main page"},
      {"/assets/new-1a-b2c3d.js", "/assets/new-1a-b2c3d.js", "text/javascript", "code();"},
      {"/nowhere", "/index.html", "text/html", "overlay page"},
      {"/", "/index.html", "text/html", "overlay page"},
  };
  for (const Case& c : cases) {
    auto served = table.serve(c.request);
    ASSERT_TRUE(served) << c.request;
    EXPECT_EQ(served->path, c.key) << c.request;
    EXPECT_EQ(served->mime, c.mime) << c.request;
    EXPECT_EQ(text_of(*served), c.body) << c.request;
  }
}

TEST(AssetTable, MissingFallbackAndDamagedEntriesFail) {
  auto page = brotli("main page");
  const std::uint8_t garbage[] = {0xff, 0x00, 0x13, 0x37};
  const EmbeddedAsset assets[] = {{"/new.html", page.data(), page.size()},
                                  {"/broken.js", garbage, sizeof garbage}};
  AssetTable table(assets);
  auto missing = table.serve("/other");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "not found: /other");
  auto broken = table.serve("/broken.js");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "corrupt asset: /broken.js");
}

class ScopeTest : public ::testing::Test {
 protected:
  ScopeTest() {
    std::string tmpl = std::filesystem::temp_directory_path() / "pavro-scope-XXXXXX";
    root_ = ::mkdtemp(tmpl.data());
    for (auto dir : {"data/templates", "tmp/pavro/captures", "home/secret"}) {
      std::filesystem::create_directories(root_ / dir);
    }
    write("data/templates/t.png");
    write("tmp/pavro/captures/c.png");
    write("home/secret/key.txt");
    // A link inside a scope that points out of it.
    std::filesystem::create_symlink(root_ / "home/secret/key.txt",
                                    root_ / "data/templates/link.png");
    std::filesystem::create_directory_symlink(root_ / "home/secret", root_ / "data/templates/dir");
  }
  ~ScopeTest() override { std::filesystem::remove_all(root_); }
  void write(const char* rel) { std::ofstream(root_ / rel) << "x"; }

  std::filesystem::path root_;
};

TEST_F(ScopeTest, ServesOnlyFilesInsideTheFolders) {
  AssetScopes scopes({root_ / "data/templates", root_ / "tmp/pavro/captures"});
  struct Case {
    std::string path;
    std::string error;  // empty: served
  } cases[] = {
      {root_ / "data/templates/t.png", ""},
      {root_ / "tmp/pavro/captures/c.png", ""},
      {root_ / "home/secret/key.txt", "forbidden"},
      {(root_ / "data/templates/../../home/secret/key.txt").string(), "forbidden"},
      {root_ / "data/templates/link.png", "forbidden"},
      {root_ / "data/templates/dir/key.txt", "forbidden"},
      {root_ / "data/templates/missing.png", "not found"},
      {root_ / "data/templates", "forbidden"},  // the folder itself is no file
      {"data/templates/t.png", "forbidden"},    // relative
  };
  for (const Case& c : cases) {
    auto resolved = scopes.resolve(c.path);
    if (c.error.empty()) {
      EXPECT_TRUE(resolved) << c.path << ": " << resolved.error();
    } else {
      ASSERT_FALSE(resolved) << c.path;
      EXPECT_EQ(resolved.error(), c.error) << c.path;
    }
  }
}

TEST(PercentDecode, DecodesAndRefusesMalformedEscapes) {
  EXPECT_EQ(framework::percent_decode("%2Ftmp%2Fa%20b.png").value(), "/tmp/a b.png");
  EXPECT_FALSE(framework::percent_decode("%2"));
  EXPECT_FALSE(framework::percent_decode("%zz"));
  EXPECT_FALSE(framework::percent_decode("a%00b"));
}

TEST(CheckMenu, RefusesDuplicateOrMissingIdsAndBadAccelerators) {
  using framework::MenuItem;
  EXPECT_TRUE(framework::check_menu(
      {MenuItem::text_item("a", "A", "CmdOrCtrl+,"),
       MenuItem::submenu("S", {MenuItem::check_item("b", "B", true), MenuItem::separator()})}));
  auto twice = framework::check_menu(
      {MenuItem::text_item("a", "A"), MenuItem::submenu("S", {MenuItem::text_item("a", "A2")})});
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error(), "menu item id `a` is used twice");
  EXPECT_FALSE(framework::check_menu({MenuItem::text_item("", "no id")}));
  EXPECT_FALSE(framework::check_menu({MenuItem::text_item("a", "A", "Hyper+K")}));
  EXPECT_FALSE(framework::check_menu({MenuItem::text_item("a", "A", "Ctrl+")}));
}

}  // namespace
