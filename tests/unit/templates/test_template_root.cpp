#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "templates/template_root.h"

namespace {

namespace fs = std::filesystem;
using templates::TemplateRootCell;

class TemplateFolder : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(base_.empty()); }
  testsupport::TempDir temp_{"pavro-tpl"};
  fs::path base_ = temp_.path();
};

TEST_F(TemplateFolder, EnsureNeedsTheRootToBeSet) {
  TemplateRootCell cell;
  EXPECT_FALSE(cell.is_set());
  EXPECT_EQ(cell.get(), std::nullopt);
  const auto r = cell.ensure();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "TEMPLATE_ROOT_UNSET");
  EXPECT_EQ(cell.resolve("a.png").error(), "TEMPLATE_ROOT_UNSET");
}

TEST_F(TemplateFolder, TheFirstPathSetStays) {
  TemplateRootCell cell;
  EXPECT_TRUE(cell.set_from_data_dir(base_ / "data"));
  EXPECT_FALSE(cell.set(base_ / "other"));
  EXPECT_FALSE(cell.set_from_data_dir(base_ / "other"));
  EXPECT_EQ(cell.get(), base_ / "data" / "templates");
}

TEST_F(TemplateFolder, EnsureCreatesTheFolderAndItsParentsAgainAndAgain) {
  TemplateRootCell cell;
  const fs::path root = base_ / "a" / "b" / "templates";
  cell.set(root);
  const mode_t old_mask = ::umask(022);
  const auto first = cell.ensure();
  ::umask(old_mask);
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(*first, root);
  EXPECT_TRUE(fs::is_directory(root));
  EXPECT_EQ(fs::status(root).permissions(), fs::perms(0755));  // 0777 less the umask
  EXPECT_TRUE(cell.ensure().has_value());                      // an existing folder is fine

  fs::remove_all(base_ / "a");
  const auto again = cell.ensure();
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_TRUE(fs::is_directory(root));

  // Many threads at once all succeed.
  fs::remove_all(base_ / "a");
  std::vector<std::thread> threads;
  std::vector<int> ok(8, 0);
  for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { ok[i] = cell.ensure().has_value(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, std::vector<int>(8, 1));
}

TEST_F(TemplateFolder, AFileInTheFolderPlaceFailsCreation) {
  std::ofstream(base_ / "templates") << "x";
  std::ofstream(base_ / "file") << "x";
  for (const fs::path& root : {base_ / "templates", base_ / "file" / "templates"}) {
    TemplateRootCell cell;
    cell.set(root);
    const auto r = cell.ensure();
    ASSERT_FALSE(r.has_value()) << root;
    EXPECT_TRUE(r.error().starts_with("TEMPLATE_ROOT_CREATE_FAILED: ")) << r.error();
    EXPECT_GT(r.error().size(), std::string("TEMPLATE_ROOT_CREATE_FAILED: ").size());
  }
}

TEST_F(TemplateFolder, ReferencesResolveOnlyInsideTheFolder) {
  TemplateRootCell cell;
  const fs::path root = base_ / "templates";
  cell.set(root);
  ASSERT_TRUE(cell.ensure().has_value());
  fs::create_directory(root / "sub");

  const std::pair<std::string, fs::path> good[] = {
      {"btn", root / "btn.png"},
      {"btn.png", root / "btn.png"},
      {"tpl_ok_1700000000000_1.png", root / "tpl_ok_1700000000000_1.png"},
      {"templates/tpl_a.png", root / "tpl_a.png"},
      {"templates\\tpl_a.png", root / "tpl_a.png"},
      {"templates/sub/a.png", root / "sub" / "a.png"},
      {"templates/btn", root / "btn"},  // a path keeps its name as written
      {"templates", root / "templates.png"},
      {"..png", root / "..png"},
  };
  for (const auto& [ref, expected] : good) {
    const auto r = cell.resolve(ref);
    ASSERT_TRUE(r.has_value()) << ref << ": " << r.error();
    EXPECT_EQ(*r, expected) << ref;
  }

  const std::string bad[] = {
      "",
      "/etc/passwd",
      "/tmp/x.png",
      "..",
      "../x.png",
      "..\\x.png",
      "sub/a.png",   // a path must carry the templates/ prefix
      "templates/",  // names the folder itself
      "templates/../x.png",
      "templates/sub/../../x.png",
      "templates/..",
      "templates/./a.png",
      "templates//a.png",
      "templates//etc/passwd",
      "templates/\\etc\\passwd",
      "templates/sub/",
      std::string("a\0b.png", 7),
      "C:\\x.png",
  };
  for (const std::string& ref : bad) {
    const auto r = cell.resolve(ref);
    ASSERT_FALSE(r.has_value()) << ref << " -> " << r.value();
    EXPECT_EQ(r.error(), "TEMPLATE_REF_INVALID") << ref;
  }
}

TEST_F(TemplateFolder, SymbolicLinksMustStayInsideTheFolder) {
  const fs::path root = base_ / "templates";
  const fs::path outside = base_ / "outside";
  fs::create_directories(root / "sub");
  fs::create_directories(outside);
  std::ofstream(outside / "secret.png") << "x";
  std::ofstream(root / "real.png") << "x";
  fs::create_symlink(outside / "secret.png", root / "leak.png");
  fs::create_directory_symlink(outside, root / "out");
  fs::create_symlink(root / "real.png", root / "alias.png");
  fs::create_symlink(base_ / "nowhere.png", root / "dangling.png");
  fs::create_directory_symlink(root / "sub", root / "subalias");
  fs::create_symlink("..", root / "up");

  TemplateRootCell cell;
  cell.set(root);
  for (const char* ref :
       {"leak.png", "templates/leak.png", "templates/out/secret.png", "templates/out/new.png",
        "dangling.png", "templates/up/outside/secret.png"}) {
    const auto r = cell.resolve(ref);
    ASSERT_FALSE(r.has_value()) << ref;
    EXPECT_EQ(r.error(), "TEMPLATE_REF_INVALID") << ref;
  }
  EXPECT_EQ(cell.resolve("alias.png").value(), root / "alias.png");
  EXPECT_EQ(cell.resolve("templates/subalias/x.png").value(), root / "subalias" / "x.png");

  // A folder that is itself reached through a link is still the folder.
  fs::create_directory_symlink(root, base_ / "linked");
  TemplateRootCell linked;
  linked.set(base_ / "linked");
  EXPECT_EQ(linked.resolve("real.png").value(), base_ / "linked" / "real.png");
  EXPECT_FALSE(linked.resolve("leak.png").has_value());
}

// The only test that touches the process-wide cell.
TEST_F(TemplateFolder, TheProcessWideRoot) {
  EXPECT_EQ(templates::ensure_template_root().error(), "TEMPLATE_ROOT_UNSET");
  EXPECT_EQ(templates::resolve_template_ref("a.png").error(), "TEMPLATE_ROOT_UNSET");
  EXPECT_TRUE(templates::set_template_root_from_data_dir(base_));
  EXPECT_FALSE(templates::set_template_root(base_ / "elsewhere"));
  EXPECT_EQ(templates::TEMPLATE_ROOT.get(), base_ / "templates");
  EXPECT_EQ(templates::ensure_template_root().value(), base_ / "templates");
  EXPECT_EQ(templates::resolve_template_ref("templates/a.png").value(),
            base_ / "templates" / "a.png");
}

}  // namespace
