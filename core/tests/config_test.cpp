/*
 * Exercises the configuration module from TOML text to the file under HOME. `deserialize_config`
 * is checked through two helpers: `read_ok` for text that must parse and `toml_error` for text
 * that must fail with a TOML error. `normalize_config`, `minutes_to_secs` and `is_valid_repo_part`
 * are tested on their own with tables of cases. The `LoadConfig` tests use the `TemporaryHome`
 * fixture so that `config_file_path` and `load_config` work in a fresh folder. They cover a
 * missing file, an existing file, unreadable, odd and oversized entries, and a symlink.
 */
#include "mirel/config.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "mirel/testing/env.h"
#include "mirel/testing/file.h"
#include "mirel/testing/file_size_limit.h"
#include "mirel/testing/odd_files.h"
#include "mirel/testing/oversized_file.h"
#include "mirel/testing/temp_dir.h"
#include "mirel/unicode.h"

namespace mirel {
namespace {

namespace fs = std::filesystem;

using testing::read_file;
using testing::write_file;

// Points HOME at a fresh empty folder for one test and puts the old value back.
class TemporaryHome : public ::testing::Test {
 protected:
  // Overwrite is requested (third argument 1), and a failed setenv stops the test before anything
  // can touch the real home folder.
  void SetUp() override { ASSERT_EQ(::setenv("HOME", home_.c_str(), 1), 0); }
  // The only place the tests expect the file; `config_file_path()` is compared against it.
  [[nodiscard]] fs::path config_path() const { return home_ / ".mirel_status_config.toml"; }

  // Members are initialised in declaration order, so `home_` reads a `temp_` that already exists.
  // `saved_home_` is built in the constructor, which runs before SetUp changes HOME.
  const testing::TempDir temp_;
  const fs::path home_ = temp_.path();
  const testing::SavedEnv saved_home_{"HOME"};
};

// Records a non-fatal failure and returns a default Config, so the calling test runs on and its
// own comparisons show what went wrong.
Config read_ok(std::string_view text) {
  auto config = deserialize_config(text);
  // `store_error_message` is called only on the failing branch, because `error()` has no value
  // when parsing succeeded.
  EXPECT_TRUE(config.has_value()) << (config ? "" : store_error_message(config.error()));
  return config ? *config : Config{};
}

// Returns a sentinel string when the text parses, so the caller's EXPECT_EQ on a message fails
// with a readable value instead of crashing.
std::string toml_error(std::string_view text) {
  auto config = deserialize_config(text);
  if (config) return "(no error)";
  // Any error that is not of the Toml kind is flagged here before its message is formatted.
  EXPECT_TRUE(std::holds_alternative<StoreError::Toml>(config.error().kind));
  return store_error_message(config.error());
}

TEST(DefaultConfigText, MatchesTheReferenceFileByteForByte) {
  const std::string expected = read_file(fs::path(MIREL_TEST_DATA_DIR) / "config/default.toml");
  // Comparing sizes first gives a short failure message before the full-text comparison.
  ASSERT_EQ(expected.size(), DEFAULT_CONFIG_TEXT.size());
  EXPECT_EQ(DEFAULT_CONFIG_TEXT, expected);

  std::vector<std::string> lines;
  std::istringstream in{std::string(DEFAULT_CONFIG_TEXT)};
  // getline drops each newline. Because the text ends in a newline (checked below), it yields
  // exactly one entry per line with no trailing empty entry.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // With 47 lines and 0-based indexes, `lines[46]` is the last line.
  ASSERT_EQ(lines.size(), 47u);
  EXPECT_TRUE(DEFAULT_CONFIG_TEXT.ends_with("# \"\" disables\n"));
  EXPECT_EQ(lines[0], "# Mirel Status \xE2\x80\x94 ~/.mirel_status_config.toml");
  EXPECT_EQ(lines[41],
            "hide_dock_icon = true            # macOS: menu-bar-only app (restart to apply)");
  EXPECT_EQ(lines[42], "visible_on_all_workspaces = true # summon onto the current desktop/space");
  EXPECT_EQ(lines[46], "toggle_window = \"CmdOrCtrl+Shift+G\"   # \"\" disables");
}

TEST(DefaultConfigText, ReadsBackAsTheDefaultConfig) {
  // Parsing the shipped text must give exactly `default_config()`, so the text and the built-in
  // defaults cannot drift apart.
  const Config config = read_ok(DEFAULT_CONFIG_TEXT);
  EXPECT_EQ(config, default_config());
  ASSERT_EQ(config.repos.size(), 15u);
  EXPECT_EQ(config.repos.front(), "vostrelan/ambrelle");
  EXPECT_EQ(config.repos.back(), "vostrelan/sorrelby");
  EXPECT_EQ(config.shortcuts.toggle_window, "CmdOrCtrl+Shift+G");
  EXPECT_DOUBLE_EQ(config.window.opacity, 0.96);
  EXPECT_TRUE(config.tray.hide_dock_icon);
}

TEST(ConfigReader, MissingKeysAndTablesTakeTheirDefaults) {
  // Empty text gives the defaults. An explicit empty `repos` array replaces the default list
  // instead of falling back to it.
  EXPECT_EQ(read_ok(""), default_config());
  EXPECT_TRUE(read_ok("repos = []").repos.empty());

  // Setting one key in a table changes only that field, and every other field keeps its default.
  const Config only_width = read_ok("[window]\nwidth = 800\n");
  Config expected = default_config();
  expected.window.width = 800.0;
  EXPECT_EQ(only_width, expected);

  // An empty shortcut string is kept as written, not replaced by the default.
  const Config empty_shortcut = read_ok("[shortcuts]\ntoggle_window = \"\"\n");
  EXPECT_EQ(empty_shortcut.shortcuts.toggle_window, "");
}

TEST(ConfigReader, SkipsUnknownKeysAndTablesWhateverTheirValue) {
  // Unknown keys at the top level and inside known tables are skipped, whatever their value:
  // inline tables, sub-tables, arrays of tables, dates. A `poll_minutes` inside the unknown
  // `[plugins]` table does not reach the top-level field.
  const Config config = read_ok(
      "colour = \"blue\"\n"
      "extra = [1, \"two\", { three = 3 }]\n"
      "poll_minutes = 10\n"
      "[tray]\n"
      "close_to_tray = false\n"
      "sparkle = 12\n"
      "[tray.deeper]\n"
      "x = 1\n"
      "[plugins]\n"
      "poll_minutes = \"not ours\"\n"
      "[[history]]\n"
      "when = 1979-05-27\n");
  Config expected = default_config();
  expected.poll_minutes = 10.0;
  expected.tray.close_to_tray = false;
  EXPECT_EQ(config, expected);
}

TEST(ConfigReader, ReadsEveryKeyAndTakesIntegersAsFloats) {
  // The integers 10, 800 and 1 are read into double fields as 10.0, 800.0 and 1.0. A float key
  // also accepts an integer literal.
  const Config config = read_ok(
      "repos = [\"a/b\", \" c/d \"]\n"
      "poll_minutes = 10\n"
      "stale_minutes = 2.5\n"
      "github_token = \"ghp_x\"\n"
      "[window]\n"
      "width = 800\n"
      "height = 300.5\n"
      "always_on_top = true\n"
      "start_hidden = true\n"
      "opacity = 1\n"
      "[tray]\n"
      "hide_dock_icon = false\n"
      "visible_on_all_workspaces = false\n"
      "close_to_tray = false\n"
      "[shortcuts]\n"
      "toggle_window = \"Alt+M\"\n");
  // `expected` starts from `Config{}` and every field is then set, so any key the reader ignored
  // would show up as a mismatch.
  Config expected;
  expected.repos = {"a/b", " c/d "};  // read as written; cleaning is normalisation's job
  expected.poll_minutes = 10.0;
  expected.stale_minutes = 2.5;
  expected.github_token = "ghp_x";
  // Positional aggregate: width, height, the two flags, then opacity.
  expected.window = {800.0, 300.5, true, true, 1.0};
  expected.tray = {false, false, false};
  expected.shortcuts.toggle_window = "Alt+M";
  EXPECT_EQ(config, expected);
}

TEST(ConfigReader, ReportsTheFaultWithItsPlaceAndCarets) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  const Case cases[] = {
      {"poll_minutes = \"5\"\n",
       "config: TOML parse error at line 1, column 16\n"
       "  |\n"
       "1 | poll_minutes = \"5\"\n"
       "  |                ^^^\n"
       "invalid type: string \"5\", expected f64\n"},
      {"[window]\nwidth = 800\nwidth = 900\n",
       "config: TOML parse error at line 3, column 1\n"
       "  |\n"
       "3 | width = 900\n"
       "  | ^^^^^\n"
       "duplicate key\n"},
      {"repos = [\"a/b\", 5]\n",
       "config: TOML parse error at line 1, column 17\n"
       "  |\n"
       "1 | repos = [\"a/b\", 5]\n"
       "  |                 ^\n"
       "invalid type: integer 5, expected a string\n"},
      {"# c\n\n\n\n\n\n\n\n\nwindow = true\n",
       "config: TOML parse error at line 10, column 10\n"
       "   |\n"
       "10 | window = true\n"
       "   |          ^^^^\n"
       "invalid type: boolean true, expected struct WindowConfig\n"},
      {"[tray]\nclose_to_tray = \"yes\"\n",
       "config: TOML parse error at line 2, column 17\n"
       "  |\n"
       "2 | close_to_tray = \"yes\"\n"
       "  |                 ^^^^^\n"
       "invalid type: string \"yes\", expected a boolean\n"},
      {"repos = \"a/b\"\n",
       "config: TOML parse error at line 1, column 9\n"
       "  |\n"
       "1 | repos = \"a/b\"\n"
       "  |         ^^^^^\n"
       "invalid type: string \"a/b\", expected a sequence\n"},
      {"[shortcuts]\ntoggle_window = 1.5\n",
       "config: TOML parse error at line 2, column 17\n"
       "  |\n"
       "2 | toggle_window = 1.5\n"
       "  |                 ^^^\n"
       "invalid type: float 1.5, expected a string\n"},
      {"tray = []\n",
       "config: TOML parse error at line 1, column 8\n"
       "  |\n"
       "1 | tray = []\n"
       "  |        ^^\n"
       "invalid type: array, expected struct TrayConfig\n"},
  };
  for (const auto& c : cases) {
    // The text is streamed on failure so a mismatch names its case.
    EXPECT_EQ(toml_error(c.text), c.expected) << c.text;
  }
}

TEST(ConfigReader, CallsEveryRedefinitionADuplicateKeyAndMarksTheKey) {
  struct Case {
    std::string_view text;
    std::string_view place;
    std::string_view marked_line;
  };
  // Every kind of redefinition is a duplicate key: a plain key, a repeated table header, a key
  // followed by a table of the same name, a key inside an inline table, and a dotted key. The
  // carets cover the whole key or header; for example, the header `[window]` gets eight carets.
  const Case cases[] = {
      {"a = 1\na = 2\n", "line 2, column 1\n", "2 | a = 2\n  | ^\n"},
      {"[window]\n[window]\n", "line 2, column 1\n", "2 | [window]\n  | ^^^^^^^^\n"},
      {"window = 1\n[window]\n", "line 2, column 1\n", "2 | [window]\n  | ^^^^^^^^\n"},
      {"x = {a = 1, a = 2}\n", "line 1, column 13\n",
       "1 | x = {a = 1, a = 2}\n  |             ^\n"},
      {"[t]\n  k.v = 1\n  k.v = 2\n", "line 3, column 3\n", "3 |   k.v = 2\n  |   ^^^\n"},
      // Columns count characters, and a tab stays a tab so the marks line up.
      {"\t\"\xC3\xA9\" = 1\n\t\"\xC3\xA9\" = 2\n", "line 2, column 2\n",
       "2 | \t\"\xC3\xA9\" = 2\n  | \t^^^\n"},
  };
  for (const auto& c : cases) {
    const std::string error = toml_error(c.text);
    EXPECT_TRUE(error.starts_with("config: TOML parse error at " + std::string(c.place))) << error;
    EXPECT_NE(error.find(c.marked_line), std::string::npos) << error;
    EXPECT_TRUE(error.ends_with("\nduplicate key\n")) << error;
  }
}

TEST(ConfigReader, ReportsTheFirstFaultInTheTextAndSyntaxErrorsWithOneCaret) {
  // Tables are not walked in document order; the earliest fault must still win.
  const std::string first = toml_error("window = 5\nrepos = 7\ngithub_token = false\n");
  EXPECT_TRUE(first.starts_with("config: TOML parse error at line 1, column 10\n")) << first;

  // The second `=` at column 7 is a syntax error, and it is marked with a single caret instead of
  // a span.
  const std::string syntax = toml_error("a = 1 = 2\n");
  EXPECT_TRUE(
      syntax.starts_with("config: TOML parse error at line 1, column 7\n"
                         "  |\n"
                         "1 | a = 1 = 2\n"
                         "  |       ^\n"))
      << syntax;
  // Syntax messages end in a newline, like the type errors above.
  EXPECT_TRUE(syntax.ends_with("\n")) << syntax;

  // Text that is not UTF-8 must not leak into a message that may end up in JSON.
  const std::string bad_bytes = toml_error("github_token = \"\xFF\xFE\"\n");
  EXPECT_TRUE(bad_bytes.starts_with("config: TOML parse error at line 1")) << bad_bytes;
  // Whatever the bytes were, the message itself must be valid UTF-8.
  EXPECT_TRUE(is_valid_utf8(bad_bytes)) << bad_bytes;

  // "a = [1," is 7 characters, so running out of input is reported at column 8.
  const std::string at_end = toml_error("a = [1,");
  EXPECT_TRUE(at_end.starts_with("config: TOML parse error at line 1, column 8\n")) << at_end;
}

TEST(NormalizeConfig, CleansRepositoryEntriesIntoUniqueSlugs) {
  struct Case {
    std::string_view entry;
    std::string_view expected;  // empty: dropped
  };
  // Entries are trimmed of surrounding whitespace, including non-ASCII spaces. Lower-case http,
  // https or bare host prefixes are removed, any path after the name is dropped, and any number of
  // trailing ".git" are removed. Entries with one part, an empty part, a name that is only ".git",
  // a space, '%', non-ASCII letters, an upper-case scheme, a "www" host or a nested URL are
  // dropped.
  const Case cases[] = {
      {"owner/name", "owner/name"},
      {" owner/name ", "owner/name"},
      {"\u3000\towner/name\u00A0\n", "owner/name"},
      {"https://github.com/owner/name.git", "owner/name"},
      {"https://github.com/owner/name/pulls", "owner/name"},
      {"http://github.com/owner/name/tree/main", "owner/name"},
      {"github.com/owner/name", "owner/name"},
      {"owner/name.git.git", "owner/name"},
      {"own.git/na.me", "own.git/na.me"},
      {"O-w_n.3r/N-a_m.3", "O-w_n.3r/N-a_m.3"},
      {"owner", ""},
      {"owner/", ""},
      {"/name", ""},
      {"owner/.git", ""},
      {"own er/name", ""},
      {"owner/na%me", ""},
      {"HTTPS://github.com/owner/name", ""},
      {"https://www.github.com/owner/name", ""},
      {"https://github.com/https://github.com/owner/name", ""},
      {"owner/n\u00E9me", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    Config config;
    config.repos = {std::string(c.entry)};
    normalize_config(config);
    // An empty expected string means the entry must vanish, so the list is either empty or holds
    // one slug.
    const std::vector<std::string> expected =
        c.expected.empty() ? std::vector<std::string>{}
                           : std::vector<std::string>{std::string(c.expected)};
    EXPECT_EQ(config.repos, expected) << c.entry;
  }
}

TEST(NormalizeConfig, KeepsTheFirstOfSlugsEqualIgnoringAsciiCase) {
  Config config;
  // "bad" is dropped without disturbing the order. The upper-case slug and the URL match
  // "owner/name" without regard to ASCII case, so only the first spelling survives. "owner/name-2"
  // is a different slug.
  config.repos = {"owner/name", "bad",         "Owner/Name", "https://github.com/OWNER/NAME.git",
                  "other/x",    "owner/name-2"};
  normalize_config(config);
  EXPECT_EQ(config.repos, (std::vector<std::string>{"owner/name", "other/x", "owner/name-2"}));

  // The first entry wins whichever case it is in; the list is not lower-cased.
  config.repos = {"Owner/Name", "owner/name"};
  normalize_config(config);
  EXPECT_EQ(config.repos, (std::vector<std::string>{"Owner/Name"}));
}

TEST(NormalizeConfig, KeepsTheFirstSpellingOfEachSlugAcrossALongList) {
  // Repeats far apart and in every case, among thousands of distinct slugs.
  Config config;
  std::vector<std::string> expected;
  for (int i = 0; i < 3000; ++i) {
    const std::string n = std::to_string(i % 1000);
    const std::string spellings[] = {"Org/Repo-" + n, "https://github.com/org/REPO-" + n + ".git",
                                     "ORG/repo-" + n};
    // `i / 1000` picks spelling 0, 1 or 2, so blocks of 1000 repeat the same slugs. Only the first
    // block, with its own spelling, may remain.
    config.repos.push_back(spellings[i / 1000]);
    if (i < 1000) expected.push_back("Org/Repo-" + n);
  }
  normalize_config(config);
  EXPECT_EQ(config.repos, expected);
}

TEST(NormalizeConfig, ClampsTheNumbersAndNeverLetsANanThrough) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double poll, stale, opacity;
    double want_poll, want_stale, want_opacity;
  };
  // Poll is clamped to [1, 1440] and opacity to [0.2, 1]. Stale is raised to at least the poll
  // value but has no upper bound, so 99999 and infinity survive. For example, poll 2000 becomes
  // 1440, and stale 15 is then raised to 1440. A NaN stale takes the poll value after poll has
  // been settled, so nan and nan give 5 and 5.
  const Case cases[] = {
      {0.5, 15.0, 0.1, 1.0, 15.0, 0.2},
      {2000.0, 15.0, 3.0, 1440.0, 1440.0, 1.0},
      {30.0, 15.0, 0.5, 30.0, 30.0, 0.5},
      {5.0, 99999.0, 0.96, 5.0, 99999.0, 0.96},
      {-inf, -inf, -inf, 1.0, 1.0, 0.2},
      {inf, inf, inf, 1440.0, inf, 1.0},
      {10.0, nan, 0.96, 10.0, 10.0, 0.96},
      // A NaN poll interval or opacity takes the default value.
      {nan, 1.0, nan, 5.0, 5.0, 0.96},
      {nan, nan, 0.3, 5.0, 5.0, 0.3},
  };
  for (const auto& c : cases) {
    Config config;
    config.poll_minutes = c.poll;
    config.stale_minutes = c.stale;
    config.window.opacity = c.opacity;
    normalize_config(config);
    // Exact comparison is intended: every expected value is a constant or a copy of the input.
    EXPECT_EQ(config.poll_minutes, c.want_poll) << c.poll;
    EXPECT_EQ(config.stale_minutes, c.want_stale) << c.stale;
    EXPECT_EQ(config.window.opacity, c.want_opacity) << c.opacity;
  }
}

TEST(NormalizeConfig, NanLiteralsFromTheFileBecomeDefaults) {
  // TOML's nan, -nan and +nan literals parse into the double fields.
  auto config = read_ok("poll_minutes = nan\nstale_minutes = -nan\n[window]\nopacity = +nan\n");
  EXPECT_TRUE(std::isnan(config.poll_minutes));  // read as written
  normalize_config(config);
  EXPECT_EQ(config.poll_minutes, 5.0);
  EXPECT_EQ(config.stale_minutes, 5.0);
  EXPECT_EQ(config.window.opacity, 0.96);
  // 5 minutes times 60 gives 300 seconds.
  EXPECT_EQ(minutes_to_secs(config.poll_minutes), 300);
}

TEST(MinutesToSecs, TruncatesTowardZeroAndSaturates) {
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  struct Case {
    double minutes;
    std::int64_t secs;
  };
  // Seconds are minutes times 60, truncated toward zero: 0.999 gives 59.94, which becomes 59, and
  // -0.999 becomes -59. Half a second becomes 0. Infinities and 1e300 saturate at the int64
  // limits, and NaN gives 0.
  const Case cases[] = {
      {5.0, 300},
      {1.0 / 120.0, 0},
      {0.999, 59},
      {-0.999, -59},
      {1440.0, 86400},
      {std::numeric_limits<double>::infinity(), max},
      {-std::numeric_limits<double>::infinity(), min},
      {1e300, max},
      {-1e300, min},
      {std::numeric_limits<double>::quiet_NaN(), 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(minutes_to_secs(c.minutes), c.secs) << c.minutes;
  }
}

TEST(IsValidRepoPart, AcceptsOnlyAsciiLettersDigitsAndThreeMarks) {
  EXPECT_TRUE(is_valid_repo_part("a-b_c.D9"));
  // A lone "." passes, so only the set of characters is checked, not the shape of the part.
  EXPECT_TRUE(is_valid_repo_part("."));
  const std::string_view bad_parts[] = {
      "", "a b", "a/b", "a%b", "a:b", "\xC3\xA9", std::string_view("a\0b", 3)};
  for (const auto bad : bad_parts) {
    EXPECT_FALSE(is_valid_repo_part(bad)) << bad;
  }
}

using LoadConfig = TemporaryHome;

TEST_F(LoadConfig, WritesTheDefaultFileWhenMissingAndReadsItBack) {
  auto path = config_file_path();
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(*path, config_path());

  auto config = load_config();
  ASSERT_TRUE(config.has_value()) << store_error_message(config.error());
  EXPECT_EQ(*config, default_config());
  EXPECT_EQ(read_file(config_path()), DEFAULT_CONFIG_TEXT);
  // Nothing else is left in the folder, such as the temporary file.
  const std::vector<fs::path> files(fs::directory_iterator(home_), fs::directory_iterator{});
  EXPECT_EQ(files, std::vector<fs::path>{config_path()});
}

TEST_F(LoadConfig, CreatesTheFileReadableAndWritableByItsOwnerOnly) {
  // The file will hold the GitHub token. A umask that removes nothing shows that the
  // mode is asked for, not left to the umask.
  for (const mode_t umask : {mode_t{0}, mode_t{022}}) {
    // The file is removed so that each pass creates it afresh under that umask.
    fs::remove(config_path());
    const mode_t previous = ::umask(umask);
    // The old umask is restored before any assertion can return early, so a failure cannot leave
    // it changed for later tests.
    auto config = load_config();
    ::umask(previous);
    ASSERT_TRUE(config.has_value()) << store_error_message(config.error());
    EXPECT_EQ(fs::status(config_path()).permissions(),
              fs::perms::owner_read | fs::perms::owner_write)
        << std::oct << umask;
  }

  // An existing file is read as it is: its mode stays as the user set it.
  fs::permissions(config_path(), fs::perms(0644));
  ASSERT_TRUE(load_config().has_value());
  EXPECT_EQ(fs::status(config_path()).permissions(), fs::perms(0644));
}

TEST_F(LoadConfig, ReadsAnExistingFileWithoutRewritingItAndNormalises) {
  // Expected after normalising: the URL and "A/B" both clean to "a/b", which is kept once. "nope"
  // is dropped, poll 0.5 is raised to 1.0, and stale keeps its default of 15. The bytes on disk
  // stay exactly as written.
  const std::string text =
      "repos = [\"https://github.com/a/b.git\", \"A/B\", \"nope\"]\npoll_minutes = 0.5\n";
  write_file(config_path(), text);
  auto config = load_config();
  ASSERT_TRUE(config.has_value()) << store_error_message(config.error());
  EXPECT_EQ(config->repos, std::vector<std::string>{"a/b"});
  EXPECT_EQ(config->poll_minutes, 1.0);
  EXPECT_EQ(config->stale_minutes, 15.0);
  EXPECT_EQ(read_file(config_path()), text);
}

TEST_F(LoadConfig, ReportsUnreadableAndMalformedFiles) {
  write_file(config_path(), "poll_minutes = \"5\"\n");
  auto toml = load_config();
  ASSERT_FALSE(toml.has_value());
  EXPECT_TRUE(std::holds_alternative<StoreError::Toml>(toml.error().kind));

  // Bytes that are not UTF-8 fail as an Io error naming the path, not as a TOML error.
  write_file(config_path(), "github_token = \"\xFF\"\n");
  auto not_utf8 = load_config();
  ASSERT_FALSE(not_utf8.has_value());
  ASSERT_TRUE(std::holds_alternative<StoreError::Io>(not_utf8.error().kind));
  EXPECT_EQ(std::get<StoreError::Io>(not_utf8.error().kind).path, config_path().string());

  fs::remove(config_path());
  // A directory at the path is reported with the system's error text, not replaced with a default
  // file.
  fs::create_directory(config_path());
  auto folder = load_config();
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(store_error_message(folder.error()), config_path().string() + ": Is a directory");
}

TEST_F(LoadConfig, ReportsADefaultFileThatCannotBeWritten) {
  // A file size limit below the default text makes the write fail, even for root.
  const testing::FileSizeLimit limit(100);
  auto config = load_config();
  ASSERT_FALSE(config.has_value());
  EXPECT_EQ(store_error_message(config.error()), config_path().string() + ": File too large");
  // The empty folder shows that a failed write leaves nothing behind.
  EXPECT_TRUE(fs::is_empty(home_));
}

// The user's file is a link that leads nowhere (a dotfiles folder not mounted yet), a
// loop of links, a FIFO or a device: a failure to read like any other, never a reason
// to put the defaults in its place, and never a wait.
class LoadingAnOddConfigFile : public TemporaryHome,
                               public ::testing::WithParamInterface<testing::OddEntry> {};

TEST_P(LoadingAnOddConfigFile, FailsAtOnceAndLeavesItInPlace) {
  testing::make_odd_entry(GetParam().kind, config_path());
  const std::string before = testing::entry_description(config_path());
  // The outer optional is empty if the call did not return in time, which is why that case is
  // reported as waiting on the file.
  const auto loaded = testing::call_within({config_path()}, [] { return load_config(); });
  ASSERT_TRUE(loaded.has_value()) << "loading waited on the file";
  ASSERT_FALSE(loaded->has_value()) << "loaded a configuration";
  EXPECT_EQ(store_error_message(loaded->error()), config_path().string() + ": " + GetParam().error);
  // Comparing the entry's description before and after shows that it was neither replaced nor
  // altered.
  EXPECT_EQ(testing::entry_description(config_path()), before);
}

// One instance per entry kind, with the entry's name as the test name.
INSTANTIATE_TEST_SUITE_P(LoadConfig, LoadingAnOddConfigFile,
                         ::testing::ValuesIn(testing::blocking_or_dangling_entries()),
                         [](const auto& info) { return info.param.name; });

// A file of 100 GB (a disk image linked there, a mistaken truncate): refused before a
// byte is taken, like an unreadable file, and left in place.
class LoadingAnOversizedConfigFile : public TemporaryHome,
                                     public ::testing::WithParamInterface<testing::OversizedEntry> {
};

TEST_P(LoadingAnOversizedConfigFile, FailsAtOnceNamingTheLimit) {
  testing::make_oversized_entry(GetParam(), config_path());
  const std::string before = testing::entry_description(config_path());
  const auto loaded = load_config();
  ASSERT_FALSE(loaded.has_value()) << "loaded a configuration";
  EXPECT_EQ(store_error_message(loaded.error()),
            config_path().string() + ": file too large (more than 64 MiB)");
  EXPECT_EQ(testing::entry_description(config_path()), before);
  // The size check shows that the file was neither truncated nor rewritten.
  EXPECT_EQ(fs::file_size(config_path()), testing::OVERSIZED_FILE_BYTES);
}

INSTANTIATE_TEST_SUITE_P(LoadConfig, LoadingAnOversizedConfigFile,
                         ::testing::ValuesIn(testing::oversized_entries()),
                         [](const auto& info) { return info.param.name; });

TEST_F(LoadConfig, ALinkToTheUsersFileIsReadThrough) {
  write_file(home_ / "dotfiles" / "mirel.toml", "repos = [\"a/b\"]\n");
  fs::create_symlink(home_ / "dotfiles" / "mirel.toml", config_path());
  auto config = load_config();
  ASSERT_TRUE(config.has_value()) << store_error_message(config.error());
  EXPECT_EQ(config->repos, std::vector<std::string>{"a/b"});
  // The link is followed for reading and left as a link, not replaced by a regular file.
  EXPECT_TRUE(fs::is_symlink(config_path()));
}

}  // namespace
}  // namespace mirel
