/*
 * Checks glob matching, file URL conversion, canonical paths, allow and deny scopes and the path
 * variables they are built from, mostly as tables of inputs and expected answers. The glob and URL
 * tests work on text alone, while the fixture tests build a real folder tree with symbolic links,
 * because a canonical path depends on what the disk holds. A scope is built from patterns with
 * variables and then asked through check, which answers the canonical path or nothing. The last
 * tests change the environment of the process, and one runs in a child process because it gives up
 * its user id.
 */
#include "framework/permissions/scope.hpp"

#include <gtest/gtest.h>
#include <pwd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "framework/permissions/testing/temp_home.hpp"
#include "fw/paths.hpp"

namespace fs = std::filesystem;
using namespace fw::scope;

namespace {

struct GlobCase {
  const char* pattern;
  const char* text;
  bool dot_rule;
  bool expected;
};

TEST(Glob, PathPatterns) {
  const GlobCase cases[] = {
      {"/home/u/**", "/home/u/a", false, true},
      {"/home/u/**", "/home/u/a/b/c.md", false, true},
      {"/home/u/**", "/home/u", false, false},  // a trailing ** is what lies beneath
      {"/home/u/**", "/home/uv/a", false, false},
      {"/home/u/**", "/home/u/.ssh/id", false, true},
      {"/home/u/**", "/home/u/.ssh/id", true, false},
      {"/home/u/**", "/home/u/a/.git/config", true, false},
      {"/home/u/**", "/home/u/a.b/.c.d", false, true},
      {"/home/u/**", "/home/u/a.b/c", true, true},  // only a leading dot is guarded
      {"/home/u/.ssh/**", "/home/u/.ssh/id", true, true},
      {"/home/u/.ssh/**", "/home/u/.ssh", true, false},
      {"/a/**/b", "/a/b", false, true},
      {"/a/**/b", "/a/x/y/b", false, true},
      {"/a/**/b", "/a/x/y/c", false, false},
      {"/a/**/b", "/a/.x/b", true, false},
      {"/a/*.md", "/a/x.md", false, true},
      {"/a/*.md", "/a/b/x.md", false, false},  // * stays inside one component
      {"/a/*.md", "/a/.x.md", true, false},
      {"/a/*.md", "/a/.x.md", false, true},
      {"/a/?.md", "/a/x.md", false, true},
      {"/a/?.md", "/a/xy.md", false, false},
      {"/a/?", "/a/.", true, false},
      {"/a/*b*c", "/a/xbybzc", false, true},
      {"/a/*b*c", "/a/xbybzd", false, false},
      {"**", "/etc/passwd", false, true},
      {"**", "/home/u/.x", true, false},
      {"/a/\\*", "/a/*", false, true},
      {"/a/\\*", "/a/b", false, false},
      {"/a/[b]", "/a/[b]", false, true},  // no character classes
      {"/home/u/Library/LaunchAgents", "/home/u/Library/LaunchAgents", true, true},
      {"/home/u/Library/LaunchAgents", "/home/u/Library/LaunchAgentsX", true, false},
  };
  for (const auto& c : cases) {
    // The first option is true for paths, where * stops at a slash. The URL tests pass false, and
    // there * runs on across slashes.
    EXPECT_EQ(glob_match(c.pattern, c.text, {true, c.dot_rule}), c.expected)
        << c.pattern << " vs " << c.text << " dot rule " << c.dot_rule;
  }
}

TEST(Glob, UrlPatterns) {
  const std::pair<const char*, const char*> yes[] = {
      {"https://*", "https://example.com/a/b?c#d"}, {"mailto:*", "mailto:a@b.c"},
      {"sms:*", "sms:1"}, {"tel:*", "tel:+44"}};
  const std::pair<const char*, const char*> no[] = {
      {"https://*", "http://example.com"}, {"http://*", "https://x"},
      {"sms:*", "file:///etc/passwd"}, {"https://*", " https://x"}};
  for (auto [p, u] : yes) EXPECT_TRUE(glob_match(p, u, {false, false})) << p << " " << u;
  for (auto [p, u] : no) EXPECT_FALSE(glob_match(p, u, {false, false})) << p << " " << u;
  // The arguments are the allow list, the deny list and the URL. A URL needs a match in the first
  // and none in the second: the last case matches both lists and is refused.
  EXPECT_TRUE(url_in_scope({"mailto:*", "sms:*"}, {}, "sms:1"));
  EXPECT_FALSE(url_in_scope({"mailto:*", "https://*"}, {}, "sms:1"));
  EXPECT_FALSE(url_in_scope({"https://*"}, {"https://evil.example/*"}, "https://evil.example/x"));
}

TEST(Glob, MatchesBelowAFolder) {
  // expected tells whether the pattern can match some path beneath folder, which is a different
  // question from whether it matches folder itself.
  struct Case {
    const char* pattern;
    const char* folder;
    bool expected;
  };
  const Case cases[] = {
      {"/home/u/.ssh/**", "/home/u/.ssh/keys", true},  // inside
      {"/home/u/.ssh/**", "/home/u/.ssh", true},
      {"/home/u/.ssh/**", "/home/u", true},            // ancestors
      {"/home/u/.ssh/**", "/home", true},
      {"/home/u/.ssh/**", "/", true},
      {"/home/u/.ssh/**", "/home/u/notes", false},     // beside it
      {"/home/u/.ssh/**", "/home/uv", false},
      {"/home/u/bin", "/home/u", true},
      {"/home/u/bin", "/home/u/bin", false},           // nothing below a plain name
      {"/home/u/bin", "/home/u/bin/x", false},
      {"/home/u/*/hooks/**", "/home/u/.git", true},    // no leading-dot rule here
      {"/home/u/*/hooks/**", "/home/u/a/b", false},
      {"/a/**/b", "/a/x/y", true},
      {"/a/**/b", "/a", true},
      {"/a/**/b", "/c", false},
      {"/a/\\*/b", "/a/x", false},
      {"/a/\\*/b", "/a/*", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(glob_matches_below(c.pattern, c.folder), c.expected) << c.pattern << " below " << c.folder;
}

TEST(Glob, EscapedTextMatchesOnlyItself) {
  // In memory this is /tmp/a*b?c\d, with both single-character specials and the escape character
  // itself. The second check below differs just where the wildcards stand, so it would match if
  // glob_escape took care of the backslash alone.
  std::string odd = "/tmp/a*b?c\\d";
  EXPECT_TRUE(glob_match(glob_escape(odd), odd));
  EXPECT_FALSE(glob_match(glob_escape(odd), "/tmp/aXbYc\\d"));
}

TEST(FileUrl, Conversion) {
  EXPECT_EQ(file_url_to_path("file:///tmp/a%20b.md"), "/tmp/a b.md");
  EXPECT_EQ(file_url_to_path("file://localhost/tmp/x.md"), "/tmp/x.md");
  // Percent escapes are decoded before a scope sees the path. Otherwise "%2Essh" would pass as a
  // name without a leading dot.
  EXPECT_EQ(file_url_to_path("file:///home/u/%2Essh/id"), "/home/u/.ssh/id");
  EXPECT_EQ(file_url_to_path("file:///tmp/x.md?q=1#f"), "/tmp/x.md");
  // A percent sign without two hex digits behind it stays as it is and does not make the URL
  // invalid.
  EXPECT_EQ(file_url_to_path("file:///tmp/100%"), "/tmp/100%");
  // A host other than localhost names another machine, so there is no local path to answer.
  EXPECT_EQ(file_url_to_path("file://server/share/x.md"), std::nullopt);
  // A zero byte ends a C string, so the system would open "/tmp/a" while the scope had checked a
  // longer path.
  EXPECT_EQ(file_url_to_path("file:///tmp/a%00b"), std::nullopt);
  EXPECT_EQ(file_url_to_path("https://x/a.md"), std::nullopt);
  EXPECT_EQ(file_url_to_path("file:/tmp/x.md"), std::nullopt);
}

// A home folder of our own with a credential folder, a hidden config folder and links.
class ScopeFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ml-scope-XXXXXX";
    // mkdtemp writes the chosen name into tmpl, which is why it is an array and not a pointer to a
    // literal.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    // The scopes answer canonical paths. If /tmp were itself a link, expected paths built from the
    // raw name would not compare equal.
    root = fs::canonical(tmpl);
    home = root / "home";
    fs::create_directories(home / ".ssh");
    fs::create_directories(home / "notes");
    fs::create_directories(home / ".config");
    std::ofstream(home / ".ssh" / "id") << "secret";
    std::ofstream(home / "notes" / "a.md") << "a";
    std::ofstream(home / ".config" / "app.md") << "c";
    // keys is a second name for the denied folder and innocent.md a second name for the file in
    // it, so a check of the spelled text alone would let both through. dangling leads to a name
    // that does not exist.
    fs::create_directory_symlink(home / ".ssh", home / "keys");
    fs::create_symlink(home / ".ssh" / "id", home / "notes" / "innocent.md");
    fs::create_symlink(home / "nowhere", home / "dangling");
    vars.values = {{"HOME", home.string()}, {"APPDATA", (home / ".local/share/app").string()}};
  }
  void TearDown() override { fs::remove_all(root); }

  // The final argument turns the leading-dot rule on. SetUp makes no .gnupg, so the deny list also
  // holds a pattern for a folder that is not there.
  PathScope home_scope() const {
    return PathScope({"$HOME/**"}, {"$HOME/.ssh/**", "$HOME/.gnupg/**"}, vars, true);
  }
  // Joins without normalising, so "..", double slashes and links reach the code under test as they
  // are spelled.
  std::string h(const std::string& rel) const { return (home / rel).string(); }

  fs::path root, home;
  PathVariables vars;
};

TEST_F(ScopeFixture, CanonicalPath) {
  EXPECT_EQ(canonical_path(h("notes/./a.md")), h("notes/a.md"));
  EXPECT_EQ(canonical_path(h("notes/../notes//a.md")), h("notes/a.md"));
  // A link is followed both as a folder on the way and, in the next check, as the last component,
  // so both answers name the real file.
  EXPECT_EQ(canonical_path(h("keys/id")), h(".ssh/id"));
  EXPECT_EQ(canonical_path(h("notes/innocent.md")), h(".ssh/id"));
  // Missing rest appended to the resolved ancestor.
  EXPECT_EQ(canonical_path(h("keys/new/deeper.md")), h(".ssh/new/deeper.md"));
  // Climbing back out of a missing part lands on real folders again, links resolved.
  EXPECT_EQ(canonical_path(h("missing/../keys/id")), h(".ssh/id"));
  // Going up from the root stays at the root, so the two leading ".." have no effect.
  EXPECT_EQ(canonical_path("/../.." + h("notes")), h("notes"));
  // A missing plain name gets an answer but a link to a missing target does not: creating a file
  // through such a link would create the target, somewhere other than the path says.
  EXPECT_EQ(canonical_path(h("dangling")), std::nullopt);
  // A relative path would depend on the working folder of the process, so it is refused.
  EXPECT_EQ(canonical_path("notes/a.md"), std::nullopt);
  EXPECT_EQ(canonical_path(""), std::nullopt);
  EXPECT_EQ(canonical_path(h("notes/a.md/x")), std::nullopt);  // a file is no folder
}

// ".." is taken as written: whether a name exists in a denied folder that a path climbs
// back out of does not change where the path leads (nor, so, the page's answer).
TEST_F(ScopeFixture, ClimbingBackOutTellsNothingOfTheFolder) {
  fs::create_directories(home / ".ssh/sub");
  // The first row goes down through .ssh, id and x and then three steps up, which is home again,
  // although id is a file and can hold no x. The others pass through a missing name, a real
  // subfolder and a link, and must not answer differently.
  for (const char* via : {".ssh/id/x/../../..", ".ssh/none/x/../../..", ".ssh/sub/../..", ".ssh/none/../..",
                          ".ssh/id/../..", "keys/../"})
    EXPECT_EQ(canonical_path(h(std::string(via) + "/notes/a.md")), h("notes/a.md")) << via;
}

TEST_F(ScopeFixture, VariablesResolve) {
  // The value of a variable is escaped as it goes into the pattern, so just the wildcards written
  // in the pattern itself act as wildcards.
  EXPECT_EQ(resolve_path_variables("$HOME/**", vars), glob_escape(home.string()) + "/**");
  EXPECT_EQ(resolve_path_variables("$HOME", vars), home.string());
  EXPECT_EQ(resolve_path_variables("**", vars), "**");
  EXPECT_EQ(resolve_path_variables("$NOPE/**", vars), std::nullopt);
  PathVariables odd;
  odd.values = {{"HOME", "/tmp/we*ird"}};
  PathScope s({"$HOME/**"}, {}, odd, true);
  EXPECT_FALSE(s.check("/tmp/weXXird/a").has_value());
}

TEST_F(ScopeFixture, DenyWinsWhateverTheSpelling) {
  PathScope s = home_scope();
  EXPECT_EQ(s.check(h("notes/a.md")), h("notes/a.md"));
  // A file that does not exist yet gets a path too, or a new file could not be saved in an allowed
  // folder.
  EXPECT_EQ(s.check(h("notes/new-file.md")), h("notes/new-file.md"));
  for (const char* spelled : {".ssh/id", "notes/../.ssh/id", "keys/id", "notes/innocent.md",
                              "missing/../keys/id", "keys/not-yet.md", ".ssh"}) {
    EXPECT_EQ(s.check(h(spelled)), std::nullopt) << spelled;
  }
  EXPECT_EQ(s.check("/etc/passwd"), std::nullopt);
  EXPECT_EQ(s.check("notes/a.md"), std::nullopt);
}

TEST_F(ScopeFixture, LeadingDotRuleAndRuntimeFiles) {
  PathScope s = home_scope();
  // No deny pattern covers .config. It is refused just because the ** of the allow pattern does
  // not take its leading dot, which leaves room for a run-time addition to open it.
  EXPECT_EQ(s.check(h(".config/app.md")), std::nullopt);
  // The path is resolved when it is added, so the next check finds it under its plain spelling.
  ASSERT_TRUE(s.allow_file(h(".config/../.config/app.md")));
  EXPECT_EQ(s.check(h(".config/app.md")), h(".config/app.md"));
  EXPECT_EQ(s.check(h(".config/other.md")), std::nullopt);  // that file only
  // A run-time addition never beats a deny pattern.
  ASSERT_TRUE(s.allow_file(h(".ssh/id")));
  // allow_file has answered true for this file although it stays denied, so its answer must not be
  // read as a promise that check will pass.
  EXPECT_EQ(s.check(h(".ssh/id")), std::nullopt);
  // Without the dot rule the same allow pattern reaches hidden folders.
  PathScope loose({"$HOME/**"}, {"$HOME/.ssh/**"}, vars, false);
  EXPECT_TRUE(loose.check(h(".config/app.md")).has_value());
}

TEST_F(ScopeFixture, RuntimeDirectories) {
  // The allow list is empty, so whatever passes below comes from the folders added at run time.
  PathScope s({}, {"$HOME/.ssh/**"}, vars, true);
  // The second argument says whether subfolders count. With false, app.md directly in .config
  // passes and sub/x.md does not.
  ASSERT_TRUE(s.allow_directory(h(".config"), false));
  EXPECT_TRUE(s.check(h(".config/app.md")).has_value());
  EXPECT_FALSE(s.check(h(".config/sub/x.md")).has_value());
  ASSERT_TRUE(s.allow_directory(h("notes"), true));
  EXPECT_TRUE(s.check(h("notes/sub/deeper/x.md")).has_value());
  // A folder is compared by whole components: "notesX" begins with the text "notes" but is another
  // folder.
  EXPECT_FALSE(s.check(h("notesX/a.md")).has_value());
  ASSERT_TRUE(s.allow_directory(h("keys"), true));  // resolves to .ssh: still denied
  EXPECT_FALSE(s.check(h(".ssh/id")).has_value());
}

// A folder allowed at run time follows the rules of the patterns below it.
TEST_F(ScopeFixture, RuntimeFolderKeepsTheLeadingDotRuleAndTheDenyList) {
  PathScope s({}, {"$HOME/.ssh/**", "$HOME/notes/private/**"}, vars, true);
  ASSERT_TRUE(s.allow_directory(home.string(), true));
  struct Row {
    const char* rel;
    bool allowed;
  };
  // The dot rule looks at each component below the chosen folder, not just at the last one:
  // "notes/.git/hooks/pre-commit" is refused for its ".git", though the file name has no dot in
  // front.
  const Row rows[] = {
      {"", true},  // the chosen folder itself
      {"notes/a.md", true},
      {"notes/new.md", true},
      {".ssh", false},
      {".ssh/id", false},
      {".bashrc", false},
      {".config/app.md", false},
      {"notes/.git/hooks/pre-commit", false},
      {"notes/private", false},
      {"notes/private/x.md", false},
      {"notes/private/.x", false},  // deny patterns take hidden names too
  };
  // The empty rel gives the home path with a slash at its end, which has to count as the folder
  // itself.
  for (const auto& r : rows) EXPECT_EQ(s.check(h(r.rel)).has_value(), r.allowed) << r.rel;
  // Without the leading-dot rule the folder reaches its hidden names (the deny list still wins).
  PathScope loose({}, {"$HOME/.ssh/**"}, vars, false);
  ASSERT_TRUE(loose.allow_directory(home.string(), true));
  EXPECT_TRUE(loose.check(h(".config/app.md")).has_value());
  EXPECT_FALSE(loose.check(h(".ssh")).has_value());
  // A hidden folder the user chose is open, but not what is hidden below it.
  PathScope chosen({}, {}, vars, true);
  ASSERT_TRUE(chosen.allow_directory(h(".config"), true));
  EXPECT_TRUE(chosen.check(h(".config")).has_value());
  EXPECT_TRUE(chosen.check(h(".config/app.md")).has_value());
  EXPECT_FALSE(chosen.check(h(".config/.cache/x")).has_value());
}

TEST_F(ScopeFixture, DeniedFoldersAndWhatHoldsThem) {
  PathScope s({"$HOME/**"}, {"$HOME/notes/private/**", "$HOME/bin"}, vars, true);
  struct Row {
    const char* rel;
    // changeable is the stricter answer: it is also false for a folder that holds something
    // denied. "notes" may be used, but moving or removing it would take "notes/private" along.
    bool allowed, changeable;
  };
  const Row rows[] = {
      {"notes/private", false, false},  // the folder of "X/**" itself
      {"notes/private/x.md", false, false},
      {"notes", true, false},            // holds a denied folder
      {"notes/a.md", true, true},
      {"notes/other", true, true},
      {"bin", false, false},
      {"bin/tool", true, true},          // a plain name denies that name only
  };
  for (const auto& r : rows) {
    // check resolves a path itself, while allows and allows_change are given one that is already
    // canonical.
    auto c = canonical_path(h(r.rel));
    ASSERT_TRUE(c) << r.rel;
    EXPECT_EQ(s.allows(*c), r.allowed) << r.rel;
    EXPECT_EQ(s.allows_change(*c), r.changeable) << r.rel;
  }
  // The home folder holds "notes/private", and so does "/" further up. Nothing denied can lie
  // below "notes/a.md".
  EXPECT_TRUE(s.holds_denied(home.string()));
  EXPECT_TRUE(s.holds_denied("/"));
  EXPECT_FALSE(s.holds_denied(h("notes/a.md")));
  // A run-time file in a denied folder stays denied, hidden or not.
  ASSERT_TRUE(s.allow_file(h("notes/private/.draft")));
  EXPECT_FALSE(s.check(h("notes/private/.draft")).has_value());
}

TEST(PathVariables, LinuxFolders) {
  // One base folder is given and the other unset, so the test covers both an XDG value and the
  // default below the home folder.
  setenv("XDG_CONFIG_HOME", "/tmp/ml-xdg-config", 1);
  unsetenv("XDG_DATA_HOME");
  auto vars = linux_path_variables("app.example");
  ASSERT_TRUE(vars);
  EXPECT_EQ(vars->get("APPCONFIG"), "/tmp/ml-xdg-config/app.example");
  auto home = std::string(std::getenv("HOME"));
  // The variables hold resolved paths, and the real home of the user running the test may contain
  // a link, so the expected value is resolved in the same way.
  auto data = canonical_path(home + "/.local/share/app.example");
  EXPECT_EQ(vars->get("APPDATA"), data);
  EXPECT_EQ(vars->get("APPLOCALDATA"), data);
  EXPECT_EQ(vars->get("APPLOG"), *data + "/logs");
  unsetenv("XDG_CONFIG_HOME");
}

// Sets (or, with nullptr, unsets) a variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied before setenv or unsetenv runs, because the pointer from getenv may
    // not stay valid after the variable changes.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  // An empty old_ means that the variable did not exist, so it is removed again. Setting it to an
  // empty text would leave a different state behind.
  ~ScopedEnv() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  // Just the pointer is kept, so the name has to outlive the object, as a literal does.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(PathVariables, HomeFromTheEnvironmentElseThePasswdEntry) {
  const passwd* pw = getpwuid(getuid());
  ASSERT_TRUE(pw && pw->pw_dir && pw->pw_dir[0] == '/') << "the test user needs a home folder in its passwd entry";
  const std::string entry = canonical_path(pw->pw_dir).value();
  struct Row {
    const char* home;    // nullptr: unset
    const char* config;  // XDG_CONFIG_HOME, nullptr: unset
    std::string expected_home, expected_config;
  };
  // Each variable falls back by itself. With "/tmp/ml-home-set" and "relative/config" the home
  // folder is kept and the config folder alone returns to its default, "/tmp/ml-home-set/.config".
  const Row rows[] = {
      {"/tmp/ml-home-set", nullptr, "/tmp/ml-home-set", "/tmp/ml-home-set/.config"},
      {nullptr, nullptr, entry, entry + "/.config"},
      {"", nullptr, entry, entry + "/.config"},
      {"relative/home", nullptr, entry, entry + "/.config"},  // only an absolute path counts
      {nullptr, "/tmp/ml-config-set", entry, "/tmp/ml-config-set"},
      {"/tmp/ml-home-set", "relative/config", "/tmp/ml-home-set", "/tmp/ml-home-set/.config"},
      // The root folder is no home (nor base) folder, however spelled: "$HOME/**" would be "/**".
      {"/", nullptr, entry, entry + "/.config"},
      {"//", nullptr, entry, entry + "/.config"},
      {"/usr/..", nullptr, entry, entry + "/.config"},
      {"/tmp/ml-home-set", "/", "/tmp/ml-home-set", "/tmp/ml-home-set/.config"},
  };
  for (const auto& r : rows) {
    // Both variables are put back at the end of each round, so no row sees the settings of the row
    // before.
    ScopedEnv home("HOME", r.home), config("XDG_CONFIG_HOME", r.config);
    auto vars = linux_path_variables("app.example");
    ASSERT_TRUE(vars) << (r.home ? r.home : "(unset)");
    EXPECT_EQ(vars->get("HOME"), r.expected_home) << (r.home ? r.home : "(unset)");
    EXPECT_EQ(vars->get("CONFIG"), r.expected_config) << (r.config ? r.config : "(unset)");
    EXPECT_EQ(vars->get("APPCONFIG"), r.expected_config + "/app.example");
    // home_dir answers the passwd entry as it is written, while the variables hold its resolved
    // form. For rows that expect the entry, the comparison therefore goes back to pw_dir.
    EXPECT_EQ(fw::paths::home_dir(), std::filesystem::path(r.expected_home == entry ? pw->pw_dir : r.expected_home));
  }
}

TEST(PathVariables, NoneWithoutAHomeFolder) {
  // The checks are plain return codes because a failed EXPECT in the child would not reach the
  // parent's test result: 1 means a home folder was still found, 2 that variables were built
  // without one.
  auto status = fw::testing::run_without_home([] {
    // XDG folders alone are no ground for "$HOME".
    setenv("XDG_CONFIG_HOME", "/tmp/ml-config", 1);
    setenv("XDG_DATA_HOME", "/tmp/ml-data", 1);
    setenv("XDG_CACHE_HOME", "/tmp/ml-cache", 1);
    if (fw::paths::home_dir()) return 1;
    if (linux_path_variables("app.example")) return 2;
    return 0;
  });
  if (!status) GTEST_SKIP() << "no way to become a user without a home folder here (neither root nor user namespaces)";
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(no_home_text(),
            "no home folder: HOME is not set to an absolute path below \"/\" and the user database gives none for "
            "this user, so the file scopes cannot be built");
}

TEST(PathVariables, FromFolders) {
  fw::testing::TempHome home("ml-vars");
  auto folders = home.folders();
  // Moved away from its usual place, so that the checks show APPCONFIG following the folder given
  // here and not ".config" below the home folder.
  folders.config = home.path("settings");
  auto vars = path_variables(folders, "app.example");
  EXPECT_EQ(vars.get("HOME"), home.root().string());
  EXPECT_EQ(vars.get("CONFIG"), home.path("settings"));
  EXPECT_EQ(vars.get("APPCONFIG"), home.path("settings/app.example"));
  EXPECT_EQ(vars.get("APPCACHE"), home.path(".cache/app.example"));
  EXPECT_EQ(vars.get("APPLOG"), home.path(".local/share/app.example/logs"));
  EXPECT_EQ(path_variables(folders, "").get("APPDATA"), std::nullopt);
}

}  // namespace
