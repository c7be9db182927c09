// The shared helpers. Each table holds the cases where the copies these helpers replaced
// answered differently, with the answer that now holds for every caller.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/atomic_file.h"
#include "base/child_process.h"
#include "base/fd.h"
#include "base/json_text.h"
#include "base/locked.h"
#include "base/number_text.h"
#include "base/path_scope.h"
#include "base/private_folder.h"
#include "base/text.h"
#include "base/utc_time.h"
#include "base/utf8.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kFffd = "\xEF\xBF\xBD";

TEST(BaseText, TrimTakesOnlyWellFormedWhiteSpace) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"  a b \t\n", "a b"},
      {"\xE3\x80\x80"
       "a\xC2\xA0",
       "a"},                               // U+3000 and U+00A0
      {"\xE2\x80\xA8x\xE2\x80\x8A", "x"},  // U+2028, U+200A
      {"\xE2\x80\x8B"
       "a",
       "\xE2\x80\x8B"
       "a"},  // U+200B is not white space
      {"", ""},
      {" \xC2\x85\t", ""},
      // Overlong and broken encodings of spaces are text (one copy used to trim them).
      {"\xC0\xA0"
       "a\xC0\xA0",
       "\xC0\xA0"
       "a\xC0\xA0"},
      {"\xE0\x80\xA0"
       "a",
       "\xE0\x80\xA0"
       "a"},
      {"\xC2 a", "\xC2 a"},  // a lead byte followed by ASCII is not U+00A0
      {"\x85"
       "a\x85",
       "\x85"
       "a\x85"},  // a lone byte 0x85 is not U+0085
      {" a \xE2\x80", "a \xE2\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(base::trim_unicode_space(c.in), c.out) << c.in;
  EXPECT_EQ(base::trim_unicode_space_start(" \xE3\x80\x80 a "), "a ");
  EXPECT_TRUE(base::is_blank(" \xE3\x80\x80\r\n"));
  EXPECT_FALSE(base::is_blank("\xC0\xA0"));
  EXPECT_EQ(base::ascii_upper("ctrl+é"), "CTRL+é");
  EXPECT_EQ(base::ascii_lower("ZH-Cn"), "zh-cn");
  EXPECT_TRUE(base::ascii_iequal("Ctrl+Shift", "cTRL+sHIFT"));
  EXPECT_FALSE(base::ascii_iequal("\xC3\xA9", "\xC3\x89"));  // é and É: ASCII letters only
  EXPECT_FALSE(base::ascii_iequal("ab", "abc"));
}

TEST(BaseUtf8, ValidationAndLossyRepairAgree) {
  // Each ill-formed subpart becomes one U+FFFD (some copies replaced every byte).
  struct Case {
    std::string in;
    bool valid;
    std::string lossy;
  } cases[] = {
      {"h\xC3\xA9llo \xF0\x9F\x98\x80", true, "h\xC3\xA9llo \xF0\x9F\x98\x80"},
      {"\xC0\x80", false, std::string(kFffd) + kFffd},                          // overlong NUL
      {"\xE0\x80\xA0", false, std::string(kFffd) + kFffd + kFffd},              // overlong space
      {"\xED\xA0\x80", false, std::string(kFffd) + kFffd + kFffd},              // a surrogate
      {"\xF4\x90\x80\x80", false, std::string(kFffd) + kFffd + kFffd + kFffd},  // > U+10FFFF
      {"\xE2\x82", false, kFffd},  // cut short at the end
      {"\xE2\x82"
       "a",
       false, std::string(kFffd) + "a"},
      {"\xF0\x9F\x98"
       "a\xFF",
       false, std::string(kFffd) + "a" + kFffd},
      {"\x80\xBF", false, std::string(kFffd) + kFffd},
      {std::string("a\0b", 3), true, std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::is_valid_utf8(c.in), c.valid) << base::debug_quote(c.in);
    EXPECT_EQ(base::lossy_utf8(c.in), c.lossy) << base::debug_quote(c.in);
  }
}

TEST(BaseUtf8, Conversions) {
  EXPECT_EQ(base::utf8_to_utf16("a\xC3\xA9\xF0\x9F\x98\x80"), u"a\u00E9\xD83D\xDE00");
  EXPECT_EQ(base::utf8_to_utf16("\xE2\x82"
                                "a\xFF"),
            u"\uFFFDa\uFFFD");
  const char16_t lone[] = {u'a', 0xD800, u'b', 0xDC00, 0};
  EXPECT_EQ(base::utf16_to_utf32(lone), U"a\uFFFDb\uFFFD");
  EXPECT_EQ(base::utf16_to_utf32(u"\xD83D\xDE00"), U"\U0001F600");
  std::string out;
  for (char32_t cp :
       {U'A', U'\u00E9', U'\u20AC', U'\U0001F600', char32_t{0xD800}, char32_t{0x110000}})
    base::append_utf8(out, cp);
  EXPECT_EQ(out, std::string("A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80") + kFffd + kFffd);
  EXPECT_EQ(base::latin1_to_utf8("caf\xE9"), "caf\xC3\xA9");
}

TEST(BaseJsonText, StringEscapingAndDebugQuote) {
  struct Case {
    std::string in;
    std::string json;
    std::string debug;
  } cases[] = {
      {"a\"b\\c", R"("a\"b\\c")", R"("a\"b\\c")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")", R"("\n\r\t\u{8}\u{c}")"},
      {std::string("\0\x01\x1f\x7f", 4),
       R"("\u0000\u0001\u001f)"
       "\x7f\"",
       R"("\0\u{1}\u{1f}\u{7f}")"},
      {"\xC3\xA9\xE2\x82\xAC", "\"\xC3\xA9\xE2\x82\xAC\"", "\"\xC3\xA9\xE2\x82\xAC\""},
      // Ill-formed bytes: one U+FFFD per subpart in JSON, each byte shown in the debug form.
      {"\xE2\x82"
       "a\xFF",
       std::string("\"") + kFffd + "a" + kFffd + "\"", R"("\xe2\x82a\xff")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::json_string(c.in), c.json);
    EXPECT_EQ(base::debug_quote(c.in), c.debug);
  }
}

TEST(BaseNumberText, ShortestTextReadsBackInJsonLayout) {
  // The log wrote exponents in the C library's form (1e+16, 1e-04); records never did.
  struct Case {
    double v;
    const char* text;
  } doubles[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {20.0, "20.0"},
      {0.2, "0.2"},
      {-1.5, "-1.5"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {1e-6, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.25e17, "1.25e17"},
      {123456.789, "123456.789"},
      {0.1 + 0.2, "0.30000000000000004"},
  };
  for (const auto& c : doubles) EXPECT_EQ(base::shortest_text(c.v), c.text) << c.text;
  EXPECT_EQ(base::shortest_text(0.2f), "0.2");
  EXPECT_EQ(base::shortest_text(0.75f), "0.75");
  EXPECT_EQ(base::shortest_text(1e12f), "1000000000000.0");
  EXPECT_EQ(base::shortest_text(1e13f), "1e13");
  std::string out;
  base::append_json_number(out, std::numeric_limits<double>::infinity());
  base::append_json_number(out, 2.5);
  EXPECT_EQ(out, "null2.5");
}

TEST(BaseUtcTime, EachFormSpellsTheSameInstant) {
  using namespace std::chrono;
  const sys_days day = 2025y / March / 7;
  const auto at = [&](nanoseconds frac) {
    return system_clock::time_point(
        duration_cast<system_clock::duration>(day + 8h + 15min + 30s + frac - sys_days{}));
  };
  struct Case {
    nanoseconds frac;
    const char* zulu;
    const char* offset;
  } cases[] = {
      {0ns, "2025-03-07T08:15:30Z", "2025-03-07T08:15:30+00:00"},
      {500ms, "2025-03-07T08:15:30.5Z", "2025-03-07T08:15:30.500+00:00"},
      {512340us, "2025-03-07T08:15:30.51234Z", "2025-03-07T08:15:30.512340+00:00"},
      {511987001ns, "2025-03-07T08:15:30.511987001Z", "2025-03-07T08:15:30.511987001+00:00"},
      {1ns, "2025-03-07T08:15:30.000000001Z", "2025-03-07T08:15:30.000000001+00:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::utc_text(at(c.frac), base::UtcForm::Zulu), c.zulu);
    EXPECT_EQ(base::utc_text(at(c.frac), base::UtcForm::Offset), c.offset);
    EXPECT_EQ(base::utc_text(at(c.frac), base::UtcForm::Compact), "20250307T081530Z");
  }
  EXPECT_EQ(base::utc_date_text(at(0ns)), "2025-03-07");
}

TEST(BaseFd, OwnerClosesAndWholeWritesArrive) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  base::UniqueFd r(fds[0]);
  int w_raw = fds[1];
  {
    base::UniqueFd w(w_raw);
    base::UniqueFd moved = std::move(w);
    EXPECT_FALSE(w);
    // More than a pipe holds: write_all must resume after short writes.
    const std::string big(1 << 20, 'x');
    std::string got;
    std::thread reader([&] { got = base::read_all(r.get()).value_or("fail"); });
    EXPECT_TRUE(base::write_all(moved.get(), big));
    EXPECT_EQ(moved.close(), 0);
    reader.join();
    EXPECT_EQ(got, big);
  }
  EXPECT_EQ(::fcntl(w_raw, F_GETFD), -1);  // closed by its owner
  EXPECT_EQ(base::write_all(r.get(), "x").error(), EBADF);
  EXPECT_EQ(base::read_file("/nonexistent/pavro").error(), ENOENT);
}

TEST(BaseAtomicFile, ReplacesWholeAndLeavesNothingBehind) {
  testsupport::TempDir dir;
  const fs::path target = dir.path() / "settings.json";
  ASSERT_TRUE(base::write_file_atomically(target, "one"));
  ::chmod(target.c_str(), 0640);
  ASSERT_TRUE(base::write_file_atomically(target, "two", {.keep_mode = true, .durable = true}));
  EXPECT_EQ(base::read_file(target).value(), "two");
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  // A link planted at the target is replaced, never written through.
  const fs::path elsewhere = dir.path() / "elsewhere";
  testsupport::write_file(elsewhere, "keep");
  fs::create_symlink(elsewhere, dir.path() / "link.png");
  ASSERT_TRUE(base::write_file_atomically(dir.path() / "link.png", "png"));
  EXPECT_FALSE(fs::is_symlink(dir.path() / "link.png"));
  EXPECT_EQ(testsupport::read_file(elsewhere), "keep");

  // A rename that fails removes the temporary file.
  fs::create_directories(dir.path() / "busy" / "child");
  EXPECT_FALSE(base::write_file_atomically(dir.path() / "busy", "x"));
  EXPECT_EQ(base::write_file_atomically(AT_FDCWD, "a/b", "x").error(), EINVAL);
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 4u);  // settings.json, elsewhere, link.png, busy
}

TEST(BasePathScope, StrictlyInside) {
  struct Case {
    const char* root;
    const char* inner;
    bool inside;
  } cases[] = {
      {"/data/templates", "/data/templates/a.png", true},
      {"/data/templates", "/data/templates/sub/a.png", true},
      {"/data/templates", "/data/templates", false},
      {"/data/templates", "/data/templates2/a.png", false},
      {"/data/templates", "/data", false},
      {"/data/templates", "/other/a.png", false},
      {"/data/templates/", "/data/templates/a.png", true},  // one copy skipped a component here
      {"/", "/a", true},
      {"", "/a", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(base::is_strictly_inside(c.root, c.inner), c.inside) << c.root << " " << c.inner;
}

TEST(BaseChildProcess, OutputStatusAndTimeLimit) {
  auto ok = base::run_child("sh", {"-c", "echo out; echo err >&2; exit 3"});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->out, "out\n");
  EXPECT_EQ(ok->err, "");  // discarded unless asked for
  EXPECT_EQ(ok->exit_code, 3);
  EXPECT_FALSE(ok->timed_out);

  auto both = base::run_child("sh", {"-c", "echo err >&2; cat"}, {.capture_stderr = true});
  ASSERT_TRUE(both);
  EXPECT_EQ(both->err, "err\n");
  EXPECT_EQ(both->exit_code, 0);  // standard input is empty, so cat ends at once

  // Waiting on the process descriptor and through the helper thread: a child that closed its
  // output is seen when it ends, long before the limit; one still running at the limit, or
  // after closing its output (a copy waited for that one without a limit), is killed and
  // reaped.
  for (const bool pidfd : {true, false}) {
    auto quick = base::run_child("sh", {"-c", "exec >&-; sleep 0.1; exit 4"},
                                 {.limit = 60s, .use_pidfd = pidfd});
    ASSERT_TRUE(quick) << pidfd;
    EXPECT_FALSE(quick->timed_out) << pidfd;
    EXPECT_EQ(quick->exit_code, 4) << pidfd;
    for (const char* script : {"sleep 5", "exec >&-; sleep 5"}) {
      const auto start = std::chrono::steady_clock::now();
      auto slow = base::run_child("sh", {"-c", script}, {.limit = 200ms, .use_pidfd = pidfd});
      ASSERT_TRUE(slow) << script;
      EXPECT_TRUE(slow->timed_out) << script;
      EXPECT_EQ(slow->signal, SIGKILL) << script;
      EXPECT_LT(std::chrono::steady_clock::now() - start, 4s) << script;
    }
  }

  auto flood = base::run_child("sh", {"-c", "yes"}, {.max_output = 4096});
  ASSERT_TRUE(flood);
  EXPECT_TRUE(flood->overflowed);
  EXPECT_EQ(flood->exit_code, std::nullopt);

  EXPECT_EQ(base::run_child("pavro-no-such-program", {}).error(), ENOENT);
}

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(BasePrivateFolder, MadeOrNarrowedWhenOursRefusedOtherwise) {
  testsupport::TempDir tmp;
  const fs::path dir = tmp.path();
  const mode_t old_mask = ::umask(0);  // the modes below are the code's own, not the mask's

  // Missing: made 0700, the missing folders above it too.
  auto made = base::make_private_folders(dir / "a" / "b" / "c");
  ASSERT_TRUE(made) << made.error();
  EXPECT_TRUE(*made);
  for (const char* sub : {"a", "a/b", "a/b/c"}) EXPECT_EQ(mode_of(dir / sub), 0700u) << sub;

  // Ours but open to others: narrowed, the folders above it are left as they are.
  ASSERT_EQ(::chmod((dir / "a").c_str(), 0755), 0);
  ASSERT_EQ(::chmod((dir / "a/b/c").c_str(), 02775), 0);
  ASSERT_TRUE(base::make_private_folders(dir / "a" / "b" / "c"));
  EXPECT_EQ(mode_of(dir / "a"), 0755u);
  EXPECT_EQ(mode_of(dir / "a/b/c"), 0700u);

  // Relative to an open folder.
  base::UniqueFd parent(::open((dir / "a").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(base::open_private_folder(parent.get(), "d"));
  EXPECT_EQ(mode_of(dir / "a/d"), 0700u);

  // A link to a folder of ours, a file: refused, and what they name is left alone.
  fs::create_directory_symlink(dir / "a", dir / "link");
  testsupport::write_file(dir / "file", "x");
  ASSERT_EQ(::chmod((dir / "file").c_str(), 0644), 0);
  for (const char* name : {"link", "file"}) {
    auto refused = base::open_private_folder(dir / name);
    ASSERT_FALSE(refused) << name;
    EXPECT_EQ(refused.error().rfind((dir / name).string() + ": not a folder of ours", 0), 0u)
        << refused.error();
  }
  EXPECT_EQ(mode_of(dir / "a"), 0755u);
  EXPECT_EQ(mode_of(dir / "file"), 0644u);

  // A folder that cannot be made names the one that failed.
  auto under_file = base::make_private_folders(dir / "file" / "x" / "y");
  ASSERT_FALSE(under_file);
  EXPECT_EQ(under_file.error().rfind((dir / "file" / "x").string() + ": ", 0), 0u)
      << under_file.error();
  ::umask(old_mask);
}

TEST(BasePrivateFolder, AnotherUsersFolderIsRefusedAndLeftAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make another user's folder";
  // Below /tmp, where another user may reach (the runner's TMPDIR may be private).
  testsupport::TempDir tmp("pavro-test", "/tmp");
  const fs::path theirs = tmp.path() / "theirs";
  ASSERT_TRUE(fs::create_directory(theirs));
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(theirs.c_str(), 0777), 0);
  auto refused = base::open_private_folder(theirs);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), theirs.string() + ": owned by another user");
  EXPECT_EQ(mode_of(theirs), 0777u);
  EXPECT_FALSE(base::narrow_to_owner(theirs));
  EXPECT_EQ(mode_of(theirs), 0777u);

  // Seen from that user, a folder of root's is the other user's one.
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
  const fs::path ours = tmp.path() / "ours";
  ASSERT_TRUE(fs::create_directory(ours));
  ASSERT_EQ(::chmod(ours.c_str(), 0755), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) _exit(90);
    auto seen = base::open_private_folder(ours);
    _exit(!seen && seen.error() == ours.string() + ": owned by another user" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(mode_of(ours), 0755u);
}

TEST(BasePrivateFolder, NarrowsFoldersAndFilesOfOursFollowingLinksOnlyWhenAsked) {
  testsupport::TempDir tmp;
  const fs::path dir = tmp.path();
  testsupport::write_file(dir / "file", "x");
  ASSERT_EQ(::chmod((dir / "file").c_str(), 0764), 0);
  fs::create_symlink(dir / "file", dir / "link");
  EXPECT_FALSE(base::narrow_to_owner(dir / "link"));
  EXPECT_EQ(mode_of(dir / "file"), 0764u);
  EXPECT_TRUE(base::narrow_to_owner(dir / "link", base::Links::followed));
  EXPECT_EQ(mode_of(dir / "file"), 0700u);
  ASSERT_TRUE(fs::create_directory(dir / "sub"));
  ASSERT_EQ(::chmod((dir / "sub").c_str(), 0755), 0);
  EXPECT_TRUE(base::narrow_to_owner(dir / "sub"));
  EXPECT_EQ(mode_of(dir / "sub"), 0700u);
  EXPECT_FALSE(base::narrow_to_owner(dir / "missing"));
}

TEST(BaseLocked, HoldsTheLockWhileItLives) {
  std::mutex mu;
  int value = 1;
  {
    base::LockedRef<int> ref(std::unique_lock<std::mutex>(mu), value);
    *ref = 2;
    EXPECT_FALSE(mu.try_lock());
  }
  EXPECT_TRUE(mu.try_lock());
  mu.unlock();
  EXPECT_EQ(value, 2);
}

}  // namespace
