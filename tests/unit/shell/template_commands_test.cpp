#include "shell/commands_templates.h"

#include <sys/stat.h>

#include "page_calls.h"
#include "screen/capture.h"
#include "support/temp_dir.h"
#include "support/template_root.h"

namespace {

namespace fs = std::filesystem;
using shell_test::PageCallTest;

// The process's template folder, set before any test's shell could set another.
const fs::path& template_root() {
  return testsupport::private_template_root("pavro-cmd-templates");
}

class TemplateRootFirst : public ::testing::Environment {
  void SetUp() override { (void)template_root(); }
};
[[maybe_unused]] const auto* const kTemplateRootFirst =
    ::testing::AddGlobalTestEnvironment(new TemplateRootFirst);

// A template folder with files, a sub-folder, and links leading out of it.
class DeleteTemplate : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root / "sub");
    fs::create_directories(root / "dir");
    fs::create_directories(outside);
    for (const fs::path& file : {root / "a.png", root / "sub" / "b.png", root / "plain.txt",
                                 outside / "victim.png", outside / "victim2.png"}) {
      testsupport::write_file(file, "png");
    }
    fs::create_directory_symlink(outside, root / "out_link");
    fs::create_symlink(outside / "victim2.png", root / "file_link.png");
  }

  testsupport::TempDir tmp{"pavro-delete-template"};
  fs::path root = tmp.path() / "templates";
  fs::path outside = tmp.path() / "elsewhere";
};

TEST_F(DeleteTemplate, RemovesOnlyFilesInsideTheFolder) {
  struct Case {
    std::string ref;
    std::string error;  // empty: success
    fs::path gone;      // removed by the call
  };
  const std::string too_long = "templates/" + std::string(300, 'n') + ".png";
  const std::vector<Case> cases = {
      {"  templates/a.png \n", "", root / "a.png"},
      {"templates/templates/sub/./b.png", "", root / "sub" / "b.png"},
      {"templates/never.png", "", {}},
      {"templates/missing/x.png", "", {}},
      {"templates/plain.txt/x.png", "", {}},
      {"templates/../elsewhere/victim.png", "TEMPLATE_REF_INVALID", {}},
      {"templates//etc/passwd", "TEMPLATE_REF_INVALID", {}},
      {"a.png", "TEMPLATE_REF_INVALID", {}},
      {"templates", "TEMPLATE_REF_INVALID", {}},
      {"Templates/a.png", "TEMPLATE_REF_INVALID", {}},
      {"templates/out_link/victim.png", "TEMPLATE_REF_INVALID", {}},
      {"templates/", "TEMPLATE_DELETE_FAILED: Is a directory", {}},
      {"templates/dir", "TEMPLATE_DELETE_FAILED: Is a directory", {}},
      {too_long, "TEMPLATE_DELETE_FAILED: File name too long", {}},
      // The link itself goes; what it points at stays.
      {"templates/file_link.png", "", root / "file_link.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ref);
    auto removed = shell::delete_template(root, c.ref);
    if (c.error.empty()) {
      EXPECT_TRUE(removed) << removed.error();
    } else {
      ASSERT_FALSE(removed);
      EXPECT_EQ(removed.error(), c.error);
    }
    if (!c.gone.empty()) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(c.gone)));
    }
  }
  EXPECT_TRUE(fs::is_directory(root / "dir"));
  EXPECT_TRUE(fs::exists(outside / "victim.png"));
  EXPECT_TRUE(fs::exists(outside / "victim2.png"));
}

TEST_F(DeleteTemplate, NeedsTheFolderSettingButNotTheFolder) {
  EXPECT_EQ(shell::delete_template(std::nullopt, "templates/a.png").error(), "TEMPLATE_ROOT_UNSET");
  EXPECT_TRUE(shell::delete_template(tmp.path() / "no-such-folder", "templates/a.png"));
  EXPECT_TRUE(fs::exists(root / "a.png"));
}

class TemplateCommands : public PageCallTest {
 protected:
  // A window of stripes in the corner of the desktop: a region there has detail to find (a
  // region of one plain colour is refused).
  void SetUp() override {
    PageCallTest::SetUp();
    platform::Image stripes{.width = 32, .height = 32, .bytes_per_row = 32 * 4};
    stripes.data.resize(stripes.bytes_per_row * stripes.height);
    for (std::size_t i = 0; i < stripes.data.size(); ++i)
      stripes.data[i] = (i / 4) % 3 == 0 ? 20 : 230;
    platform->add_window(platform::sim::SimWindow{
        .number = 77, .owner = "Stripes", .frame = {0, 0, 32, 32}, .content = stripes});
  }

  // The "trace-event" payloads sent so far.
  std::vector<nlohmann::json> traces() const {
    std::vector<nlohmann::json> out;
    for (const auto& c : app->emitted()) {
      if (c.event == "trace-event") out.push_back(nlohmann::json::parse(c.payload.dump()));
    }
    return out;
  }

  // A snapshot of the main display as the overlay takes it.
  std::string snapshot() {
    auto captured = screen::capture_window(*platform, pavro::config::WindowGuardSpec{});
    EXPECT_TRUE(captured) << captured.error();
    return captured ? captured->image_ref : std::string();
  }
};

TEST_F(TemplateCommands, CaptureWritesATemplateThatDeleteRemoves) {
  const std::string image = snapshot();
  auto answer = call("capture_template", {{"input",
                                           {{"rect", {{"x", 2}, {"y", 3}, {"w", 8}, {"h", 5}}},
                                            {"imageRef", image},
                                            {"name", "ok button"}}}});
  ASSERT_TRUE(answer.ok) << answer.value;
  const std::string ref = answer.value["template_ref"];
  EXPECT_TRUE(ref.starts_with("templates/tpl_ok_button_")) << ref;
  EXPECT_EQ(answer.value["template_w"], 8);
  const fs::path file = answer.value["template_path"].get<std::string>();
  EXPECT_EQ(file.parent_path(), fs::canonical(template_root()));
  EXPECT_TRUE(fs::is_regular_file(file));

  // Both trace events carry the call's own session and run ids; the arguments are snake_case.
  auto events = traces();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["event"], "tool.invoke");
  EXPECT_EQ(events[0]["payload"]["tool"], "capture_template");
  EXPECT_EQ(events[0]["payload"]["args"]["image_ref"], fs::canonical(image).string());
  EXPECT_EQ(events[0]["payload"]["args"]["rect"],
            (nlohmann::json{{"x", 2}, {"y", 3}, {"w", 8}, {"h", 5}}));
  EXPECT_EQ(events[0]["payload"]["args"]["name"], "ok button");
  EXPECT_EQ(events[1]["event"], "tool.result");
  EXPECT_EQ(events[1]["severity"], "info");
  EXPECT_EQ(events[1]["payload"]["success"], true);
  EXPECT_EQ(events[1]["payload"]["data"], answer.value);
  EXPECT_EQ(events[0]["session_id"], events[1]["session_id"]);
  EXPECT_EQ(events[0]["run_id"], events[1]["run_id"]);
  EXPECT_TRUE(events[0]["step_id"].is_null());

  // Without an image the screen is captured; the next call has the next run id and a new
  // session, and only `rect` in its arguments.
  answer =
      call("capture_template", {{"input", {{"rect", {{"x", 0}, {"y", 0}, {"w", 4}, {"h", 4}}}}}});
  ASSERT_TRUE(answer.ok) << answer.value;
  events = traces();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[2]["run_id"].get<std::uint64_t>(), events[0]["run_id"].get<std::uint64_t>() + 1);
  EXPECT_NE(events[2]["session_id"], events[0]["session_id"]);
  EXPECT_EQ(events[2]["payload"]["args"],
            (nlohmann::json{{"rect", {{"x", 0}, {"y", 0}, {"w", 4}, {"h", 4}}}}));

  answer = call("delete_template", {{"templateRef", " " + ref + " "}});
  EXPECT_TRUE(answer.ok) << answer.value;
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(TemplateCommands, AFailedCaptureAnswersTheToolsCodeAndWarns) {
  platform->set_permission(platform::Permission::screen_recording, false);
  auto answer =
      call("capture_template", {{"input", {{"rect", {{"x", 0}, {"y", 0}, {"w", 4}, {"h", 4}}}}}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, "CAPTURE_PERMISSION_DENIED");
  auto events = traces();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1]["severity"], "warn");
  EXPECT_EQ(events[1]["payload"]["success"], false);
  EXPECT_EQ(events[1]["payload"]["error_code"], "CAPTURE_PERMISSION_DENIED");
}

TEST_F(TemplateCommands, TakesOnlySnapshotsOfTheCaptureFolderAndBareNames) {
  const std::string image = snapshot();
  const fs::path template_file = template_root() / "existing.png";
  fs::copy_file(image, template_file, fs::copy_options::overwrite_existing);
  const fs::path captures = fs::path(image).parent_path();
  const fs::path escape = captures / "escape.png";
  fs::remove(escape);
  fs::create_symlink(template_file, escape);

  struct Case {
    nlohmann::json input;
    std::string error;
  };
  const nlohmann::json rect = {{"x", 0}, {"y", 0}, {"w", 2}, {"h", 2}};
  const std::vector<Case> cases = {
      {{{"rect", rect}, {"imageRef", template_file.string()}}, "IMAGE_REF_INVALID"},
      {{{"rect", rect}, {"imageRef", escape.string()}}, "IMAGE_REF_INVALID"},
      {{{"rect", rect}, {"imageRef", (captures / ".." / "captures" / ".." / "x.png").string()}},
       "IMAGE_REF_INVALID"},
      {{{"rect", rect}, {"imageRef", "relative.png"}}, "IMAGE_REF_INVALID"},
      {{{"rect", rect}, {"imageRef", (captures / "gone.png").string()}}, "CAPTURE_IMAGE_NOT_FOUND"},
      {{{"rect", rect}, {"name", "../../x"}}, "CAPTURE_NAME_INVALID"},
      {{{"rect", rect}, {"name", ".."}}, "CAPTURE_NAME_INVALID"},
      {{{"rect", rect}, {"name", "a\\b"}}, "CAPTURE_NAME_INVALID"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.dump());
    auto answer = call("capture_template", {{"input", c.input}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, c.error);
  }
  // Refused before any run: nothing traced.
  EXPECT_TRUE(traces().empty());
  fs::remove(escape);
}

TEST_F(TemplateCommands, ArgumentsAreCheckedBeforeAnything) {
  EXPECT_EQ(call("delete_template").value,
            "invalid args `templateRef` for command `delete_template`: command delete_template "
            "missing required key templateRef");
  auto answer = call("capture_template", {{"input", {{"imageRef", "x"}}}});
  EXPECT_FALSE(answer.ok);
  EXPECT_NE(answer.value.get<std::string>().find("missing field `rect`"), std::string::npos);
  EXPECT_TRUE(traces().empty());
}

}  // namespace
