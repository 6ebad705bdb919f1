/*
 * Tests the file system, opener, deep link, dialog and window state plugins, with most of the
 * weight on the file system Service. Those tests share FsFixture, which builds a temporary home
 * and sends commands straight to the Service with no application running. The scope is a member
 * that call() passes along, so a test may replace it before its calls. text_of and rejection
 * flatten an answer, be it bytes, JSON or a refusal, into one string. After refused writes and
 * moves the tests also look at the disk, because a refusal has to leave it as it was.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <limits>
#include <thread>

#include "framework/permissions/testing/temp_home.hpp"
#include "framework/plugins/deep_link.hpp"
#include "framework/plugins/dialog.hpp"
#include "framework/plugins/fs.hpp"
#include "framework/plugins/opener.hpp"
#include "framework/plugins/window_state.hpp"

namespace stdfs = std::filesystem;
using fw::Json;

namespace {

// Bytes come back bare and the other two kinds with a prefix, so a file that contains "null" is
// not mistaken for a JSON null.
std::string text_of(const fw::Answer& a) {
  if (auto* b = std::get_if<fw::Bytes>(&a)) return std::string(b->begin(), b->end());
  if (auto* r = std::get_if<fw::Rejection>(&a)) return "rejected: " + r->message;
  return "json: " + std::get<Json>(a).dump();
}

// An accepted answer is wrapped in "(accepted: ...)", so a comparison with the expected refusal
// fails and shows what was returned instead.
std::string rejection(const fw::Answer& a) {
  auto* r = std::get_if<fw::Rejection>(&a);
  return r ? r->message : std::string("(accepted: ") + text_of(a) + ")";
}

// GoogleTest builds a new object for each test, so neither files nor run-time grants carry over
// from one to the next.
class FsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    home.make_dirs(".ssh");
    home.make_dirs("notes");
    home.make_dirs(".config");
    home.write(".ssh/id", "secret");
    home.write("notes/a.md", "# a");
    home.write(".config/x.md", "hidden");
    // A visible name in an allowed folder whose target is denied: checks on the spelling alone
    // would let it through.
    home.link("notes/link.md", ".ssh/id");
    svc = std::make_unique<fw::fs::Service>(home.variables(), true);
    // .ssh matches both patterns, and the deny entry wins. .config is in no deny entry; it is
    // refused because ** does not match a name with a leading dot.
    scope = Json{{"allow", {Json{{"path", "$HOME/**"}}}}, {"deny", {Json{{"path", "$HOME/.ssh/**"}}}}};
  }

  // From the window "main" unless told.
  fw::Answer call(const std::string& command, Json args, const std::string& window = "main") {
    // Dereferences the optional, so use it only for commands the Service knows; for others, call
    // svc directly as ReadsInsideTheScopeOnly does.
    return *svc->call(window, command, args, scope);
  }
  std::string h(const std::string& rel) { return home.path(rel); }

  fw::testing::TempHome home{"ml-fs"};
  std::unique_ptr<fw::fs::Service> svc;
  Json scope;
};

// What the page was granted at run time, alone: no command's patterns, the leading-dot rule.
TEST_F(FsFixture, GrantedIsTheRunTimeEntriesAlone) {
  EXPECT_EQ(svc->granted(h("notes/a.md")), std::nullopt);
  ASSERT_TRUE(svc->allow_directory(home.root().string(), true));
  EXPECT_EQ(svc->granted(h("notes/a.md")), h("notes/a.md"));
  // The answer is the resolved path and not the spelling that was asked for.
  EXPECT_EQ(svc->granted(h("notes/../notes/a.md")), h("notes/a.md"));
  EXPECT_EQ(svc->granted(h(".ssh/id")), std::nullopt);
  EXPECT_EQ(svc->granted(h(".config/x.md")), std::nullopt);
  EXPECT_EQ(svc->granted(h("notes/link.md")), std::nullopt);  // a link into a hidden folder
  EXPECT_EQ(svc->granted("/etc/passwd"), std::nullopt);
}

TEST_F(FsFixture, ReadsInsideTheScopeOnly) {
  EXPECT_EQ(text_of(call("read_file", {{"path", h("notes/a.md")}})), "# a");
  EXPECT_EQ(text_of(call("read_file", {{"path", "file://" + h("notes/a.md")}})), "# a");
  EXPECT_EQ(rejection(call("read_file", {{"path", h(".ssh/id")}})), "forbidden path: " + h(".ssh/id"));
  EXPECT_EQ(rejection(call("read_file", {{"path", h("notes/link.md")}})), "forbidden path: " + h("notes/link.md"));
  // %2E is decoded to a dot before the check, so the encoded spelling meets the same rule, and the
  // refusal shows the decoded path.
  EXPECT_EQ(rejection(call("read_file", {{"path", "file://" + h("%2Essh/id")}})), "forbidden path: " + h(".ssh/id"));
  EXPECT_EQ(rejection(call("read_file", {{"path", "notes/a.md"}})), "forbidden path: notes/a.md");
  EXPECT_EQ(rejection(call("read_file", {{"path", h(".config/x.md")}})), "forbidden path: " + h(".config/x.md"));
  // A base folder makes a relative path absolute.
  EXPECT_EQ(text_of(call("read_file", {{"path", "notes/a.md"}, {"options", {{"baseDir", 21}}}})), "# a");
  // Error 2 is ENOENT. Inside the scope the page may learn that a file is missing; outside it the
  // answer is "forbidden path" instead.
  EXPECT_EQ(rejection(call("read_file", {{"path", h("notes/missing.md")}})).find("(os error 2)") != std::string::npos,
            true);
  // A command the Service does not know gives nullopt and not a refusal, even for a path inside
  // the scope.
  EXPECT_EQ(svc->call("main", "remove", {{"path", h("notes/a.md")}}, scope), std::nullopt);
}

TEST_F(FsFixture, RuntimeFileAllowsThatFileOnly) {
  // A grant for a single file lifts the leading-dot rule for that file; its neighbour y.md below
  // stays forbidden.
  ASSERT_TRUE(svc->allow_file(h(".config/x.md")));
  EXPECT_EQ(text_of(call("read_file", {{"path", h(".config/x.md")}})), "hidden");
  home.write(".config/y.md", "other");
  EXPECT_EQ(rejection(call("read_file", {{"path", h(".config/y.md")}})), "forbidden path: " + h(".config/y.md"));
}

TEST_F(FsFixture, WritesBytesAndText) {
  EXPECT_EQ(text_of(call("write_file", {{"path", h("notes/b.bin")}, {"data", "aGVsbG8="}})), "json: null");
  EXPECT_EQ(text_of(call("read_file", {{"path", h("notes/b.bin")}})), "hello");
  // Data may be a list of byte values as well as Base64 text: 33 and 10 are "!" and a newline,
  // which append puts after "hello".
  EXPECT_EQ(text_of(call("write_file", {{"path", h("notes/b.bin")}, {"data", {33, 10}}, {"options", {{"append", true}}}})),
            "json: null");
  EXPECT_EQ(text_of(call("read_file", {{"path", h("notes/b.bin")}})), "hello!\n");
  EXPECT_EQ(text_of(call("write_text_file", {{"path", h("notes/c.md")}, {"data", "ünï"}, {"options", {{"mode", 0600}}}})),
            "json: null");
  EXPECT_EQ(text_of(call("read_file", {{"path", h("notes/c.md")}})), "ünï");
  EXPECT_EQ(stdfs::status(home.root() / "notes/c.md").permissions() & stdfs::perms::all,
            stdfs::perms::owner_read | stdfs::perms::owner_write);
  // Error 17 is EEXIST. c.md was written above, so createNew has to refuse; were it ignored, the
  // empty data would wipe the file.
  EXPECT_NE(rejection(call("write_file", {{"path", h("notes/c.md")}, {"data", ""}, {"options", {{"createNew", true}}}}))
                .find("(os error 17)"),
            std::string::npos);
  EXPECT_EQ(rejection(call("write_text_file", {{"path", h(".ssh/authorized_keys")}, {"data", "x"}})),
            "forbidden path: " + h(".ssh/authorized_keys"));
  // A refused write must not leave an empty file behind either.
  EXPECT_FALSE(stdfs::exists(home.root() / ".ssh/authorized_keys"));
  // Writing through a link into a denied folder is refused and leaves the target alone.
  EXPECT_EQ(rejection(call("write_text_file", {{"path", h("notes/link.md")}, {"data", "x"}})),
            "forbidden path: " + h("notes/link.md"));
  EXPECT_EQ(home.read(".ssh/id"), "secret");
}

TEST_F(FsFixture, OpenWriteAndClose) {
  auto rid = call("open", {{"path", h("notes/d.md")}, {"options", {{"write", true}, {"create", true}}}});
  ASSERT_TRUE(std::holds_alternative<Json>(rid)) << text_of(rid);
  std::uint64_t id = std::get<Json>(rid).get<std::uint64_t>();
  // The answer counts the decoded bytes, 3, and not the four characters of Base64.
  EXPECT_EQ(text_of(call("write", {{"rid", id}, {"data", "YWJj"}})), "json: 3");
  EXPECT_TRUE(svc->close("main", id));
  // The first close removed the handle, so a second one finds nothing and says so without an
  // error.
  EXPECT_FALSE(svc->close("main", id));
  EXPECT_EQ(text_of(call("read_file", {{"path", h("notes/d.md")}})), "abc");
}

TEST_F(FsFixture, MetadataAndFolders) {
  auto st = std::get<Json>(call("stat", {{"path", h("notes/a.md")}}));
  EXPECT_TRUE(st["isFile"].get<bool>());
  EXPECT_EQ(st["size"], 3);
  // lstat describes the link itself and is allowed. stat, two checks further down, follows it into
  // .ssh and is refused.
  auto lst = call("lstat", {{"path", h("notes/link.md")}});
  ASSERT_TRUE(std::holds_alternative<Json>(lst)) << text_of(lst);
  EXPECT_TRUE(std::get<Json>(lst)["isSymlink"].get<bool>());
  EXPECT_EQ(rejection(call("stat", {{"path", h("notes/link.md")}})), "forbidden path: " + h("notes/link.md"));

  // A listing names the entries without following them, so link.md appears although its target is
  // denied.
  auto entries = std::get<Json>(call("read_dir", {{"path", h("notes")}}));
  std::set<std::string> names;
  for (const auto& e : entries) names.insert(e["name"].get<std::string>());
  EXPECT_EQ(names, (std::set<std::string>{"a.md", "link.md"}));
  EXPECT_EQ(rejection(call("read_dir", {{"path", h(".ssh")}})), "forbidden path: " + h(".ssh"));

  EXPECT_EQ(text_of(call("exists", {{"path", h("notes/a.md")}})), "json: true");
  EXPECT_EQ(text_of(call("exists", {{"path", h("notes/zzz.md")}})), "json: false");
  EXPECT_EQ(text_of(call("mkdir", {{"path", h("notes/x/y/z")}, {"options", {{"recursive", true}}}})), "json: null");
  EXPECT_TRUE(stdfs::is_directory(home.root() / "notes/x/y/z"));
  // Without recursive the missing parent notes/q is an error and is not created on the way.
  EXPECT_NE(rejection(call("mkdir", {{"path", h("notes/q/r")}})).find("(os error 2)"), std::string::npos);

  // Uses notes/x, which the recursive mkdir above has made. a.md lives there from here on, so the
  // refused rename below starts from the new place.
  EXPECT_EQ(text_of(call("rename", {{"oldPath", h("notes/a.md")}, {"newPath", h("notes/x/a.md")}})), "json: null");
  EXPECT_TRUE(stdfs::exists(home.root() / "notes/x/a.md"));
  EXPECT_EQ(rejection(call("rename", {{"oldPath", h("notes/x/a.md")}, {"newPath", h(".ssh/a.md")}})),
            "forbidden path: " + h(".ssh/a.md"));
  EXPECT_TRUE(stdfs::exists(home.root() / "notes/x/a.md"));
}

TEST_F(FsFixture, ArgumentErrorsAreClear) {
  EXPECT_EQ(rejection(call("read_file", Json::object())), "command read_file missing required key path");
  // The path is allowed, so the refusal can only be about the data: "*" is not a Base64 character.
  // The message names both the argument and the command.
  EXPECT_EQ(rejection(call("write_file", {{"path", h("notes/e")}, {"data", "***"}})),
            "invalid args `data` for command `write_file`: not Base64");
}

TEST_F(FsFixture, ModesKeepToThePermissionBits) {
  struct Row {
    std::int64_t asked;
    mode_t expected;
  };
  // Everything above the nine permission bits is dropped: the leading 4, 2 and 1 are set-user-id,
  // set-group-id and sticky, and 0100000 marks a regular file in a stat mode. 0777 is expected in
  // full, which a creation mode alone would not give under a umask such as 022.
  const Row rows[] = {{0755, 0755}, {04755, 0755}, {02750, 0750}, {01777, 0777}, {07777, 0777}, {0100644, 0644}};
  int n = 0;
  for (const auto& r : rows) {
    std::string name = "notes/m" + std::to_string(n++);
    ASSERT_EQ(text_of(call("write_text_file", {{"path", h(name)}, {"data", "x"}, {"options", {{"mode", r.asked}}}})),
              "json: null");
    struct stat st;
    ASSERT_EQ(::stat(h(name).c_str(), &st), 0);
    // The mask keeps the set-id and sticky bits, so one that slipped through would show here.
    EXPECT_EQ(st.st_mode & 07777, r.expected) << std::oct << r.asked;
  }
  // Folders: never a set-id or sticky bit (the process's umask may take more away).
  ASSERT_EQ(text_of(call("mkdir", {{"path", h("notes/d/e")}, {"options", {{"recursive", true}, {"mode", 07777}}}})),
            "json: null");
  // Both folders are made by the one recursive call, so the parent has to keep to the rule as
  // well.
  for (const char* dir : {"notes/d", "notes/d/e"}) {
    struct stat st;
    ASSERT_EQ(::stat(h(dir).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07000, 0u) << dir;
  }
  auto rid = call("open", {{"path", h("notes/o")}, {"options", {{"write", true}, {"create", true}, {"mode", 06700}}}});
  ASSERT_TRUE(std::holds_alternative<Json>(rid)) << text_of(rid);
  struct stat st;
  ASSERT_EQ(::stat(h("notes/o").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(FsFixture, HandlesBelongToTheWindowThatOpenedThem) {
  auto opened = call("open", {{"path", h("notes/w.md")}, {"options", {{"write", true}, {"create", true}}}});
  ASSERT_TRUE(std::holds_alternative<Json>(opened)) << text_of(opened);
  std::uint64_t rid = std::get<Json>(opened).get<std::uint64_t>();
  // The same text as for an id that was never given out, so another window cannot tell that the
  // handle exists.
  const std::string unknown = "no open file with id " + std::to_string(rid);
  EXPECT_EQ(rejection(call("write", {{"rid", rid}, {"data", "eA=="}}, "about")), unknown);
  EXPECT_FALSE(svc->close("about", rid));
  // Closes what "about" holds, which is nothing; the write from "main" that follows proves that
  // its handle survived.
  svc->close_all("about");
  EXPECT_EQ(text_of(call("write", {{"rid", rid}, {"data", "eQ=="}})), "json: 1");
  EXPECT_EQ(home.read("notes/w.md"), "y");
  // A new page of the window (or the window's end) closes what it held.
  svc->close_all("main");
  EXPECT_EQ(rejection(call("write", {{"rid", rid}, {"data", "eQ=="}})), unknown);
  EXPECT_FALSE(svc->close("main", rid));
}

TEST_F(FsFixture, OpenHandlesAreBoundedPerWindow) {
  // The loop below uses the names h0 to h255. The extra files get negative numbers, so they never
  // meet a name that already exists.
  auto open_in = [&](const std::string& window, int n) {
    return call("open", {{"path", h("notes/h" + std::to_string(n))}, {"options", {{"write", true}, {"create", true}}}},
                window);
  };
  std::vector<std::uint64_t> rids;
  for (size_t n = 0; n < fw::fs::kMaxOpenFiles; ++n) {
    auto a = open_in("main", static_cast<int>(n));
    ASSERT_TRUE(std::holds_alternative<Json>(a)) << n << ": " << text_of(a);
    rids.push_back(std::get<Json>(a).get<std::uint64_t>());
  }
  // The window now holds 256 handles, so this is the 257th request.
  EXPECT_EQ(rejection(open_in("main", -1)), fw::fs::too_many_open_files_text("main"));
  EXPECT_EQ(fw::fs::too_many_open_files_text("main"),
            "too many open files in window main: at most 256 at a time; close one first");
  EXPECT_FALSE(stdfs::exists(home.root() / "notes/h-1"));  // refused before anything was made
  // Another window has a bound of its own; a closed handle makes room.
  EXPECT_TRUE(std::holds_alternative<Json>(open_in("other", -2)));
  // Any handle would do; the last one is simply at hand. Closing it brings the count to 255, and
  // one more open succeeds.
  ASSERT_TRUE(svc->close("main", rids.back()));
  EXPECT_TRUE(std::holds_alternative<Json>(open_in("main", -3)));
}

// Commands that create or move entries keep every denied path where it is.
TEST_F(FsFixture, DeniedFoldersStayPut) {
  home.write("work/secret/key", "k");
  home.write("work/plan.md", "p");
  scope = Json{{"allow", {Json{{"path", "$HOME/**"}}}},
               {"deny", {Json{{"path", "$HOME/work/secret/**"}}, Json{{"path", "$HOME/bin"}}}}};
  struct Row {
    std::string command;
    Json args;
    std::string refused;  // the path in "forbidden path: ..."
  };
  // Moving work would carry secret along to notes/w/secret, a place no deny entry covers; that is
  // why a folder holding a denied one may not be moved either.
  const Row rows[] = {
      // The denied folder itself, a folder that holds it, and what lies inside it.
      {"rename", {{"oldPath", h("work/secret")}, {"newPath", h("notes/s")}}, h("work/secret")},
      {"rename", {{"oldPath", h("work")}, {"newPath", h("notes/w")}}, h("work")},
      {"rename", {{"oldPath", h("work/secret/key")}, {"newPath", h("notes/k")}}, h("work/secret/key")},
      {"rename", {{"oldPath", h("notes/a.md")}, {"newPath", h("work/secret/a.md")}}, h("work/secret/a.md")},
      {"rename", {{"oldPath", h("notes/a.md")}, {"newPath", h("bin")}}, h("bin")},
      {"rename", {{"oldPath", h("notes")}, {"newPath", h("work/secret")}}, h("work/secret")},
      {"read_dir", {{"path", h("work/secret")}}, h("work/secret")},
      {"stat", {{"path", h("work/secret")}}, h("work/secret")},
      {"mkdir", {{"path", h("bin")}}, h("bin")},
      {"mkdir", {{"path", h("work/secret/sub")}}, h("work/secret/sub")},
      // Folders made on the way count as asked for.
      {"mkdir", {{"path", h("bin/tools")}, {"options", {{"recursive", true}}}}, h("bin/tools")},
  };
  for (const auto& r : rows)
    EXPECT_EQ(rejection(call(r.command, r.args)), "forbidden path: " + r.refused) << r.command << " " << r.args.dump();
  // The refusals are checked on the disk too: the key is still in place, bin was never made and
  // a.md has not moved.
  EXPECT_EQ(home.read("work/secret/key"), "k");
  EXPECT_FALSE(stdfs::exists(home.root() / "bin"));
  EXPECT_EQ(home.read("notes/a.md"), "# a");
  // Beside the denied folder all is as before.
  EXPECT_EQ(text_of(call("rename", {{"oldPath", h("work/plan.md")}, {"newPath", h("notes/plan.md")}})), "json: null");
  EXPECT_EQ(text_of(call("mkdir", {{"path", h("work/open")}})), "json: null");
  EXPECT_EQ(home.read("notes/plan.md"), "p");
}

// A link that came with a folder (here one to ~/.ssh) is swapped into a checked path by
// the page's own renames, between the check and the work: nothing goes through it.
TEST_F(FsFixture, LinkSwappedInAfterTheCheckIsNeverFollowed) {
  home.write(".ssh/known_hosts", "hosts");
  // Named like the file in .ssh, so reading notes/d/id gives "mine" through the real folder and
  // would give "secret" through the link.
  home.write("notes/d/id", "mine");
  home.link("notes/portal", ".ssh");
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    // One round parks the real folder, puts the link under its name, then undoes both moves.
    // notes/d is thus the folder, the link, or for a moment missing.
    const std::pair<const char*, const char*> moves[] = {
        {"notes/d", "notes/parked"}, {"notes/portal", "notes/d"}, {"notes/d", "notes/portal"}, {"notes/parked", "notes/d"}};
    while (!stop)
      for (auto [from, to] : moves) call("rename", {{"oldPath", h(from)}, {"newPath", h(to)}});
  });
  int real_seen = 0, link_seen = 0;
  std::vector<std::string> leaks;
  // Runs at least 2000 rounds, then goes on until the folder and the link have each been met 50
  // times, with 200000 as the limit. The first leak ends it at once.
  for (int i = 0; leaks.empty() && i < 200000 && (i < 2000 || real_seen < 50 || link_seen < 50); ++i) {
    // Other answers, such as a missing file between two moves, count for neither side.
    std::string read = text_of(call("read_file", {{"path", h("notes/d/id")}}));
    if (read == "mine") ++real_seen;
    else if (read == "rejected: forbidden path: " + h("notes/d/id")) ++link_seen;
    else if (read == "secret") leaks.push_back("read ~/.ssh/id");
    // The answers to this write and the mkdir are ignored, as either outcome is possible; what
    // counts is whether something appears in .ssh.
    call("write_text_file", {{"path", h("notes/d/planted")}, {"data", "x"}});
    call("mkdir", {{"path", h("notes/d/made")}});
    // known_hosts exists only in .ssh, so its name in a listing proves that the link was followed.
    if (text_of(call("read_dir", {{"path", h("notes/d")}})).find("known_hosts") != std::string::npos)
      leaks.push_back("listed ~/.ssh");
    for (const char* made : {".ssh/planted", ".ssh/made"})
      if (stdfs::exists(home.root() / made)) leaks.push_back(std::string("made ~/") + made);
  }
  stop = true;
  // Joined before the checks, because the thread works on the fixture's Service and files. No
  // ASSERT may return early while it runs.
  swapper.join();
  EXPECT_EQ(leaks, std::vector<std::string>{});
  // Both sides of the race were met: the real folder and the link.
  EXPECT_GT(real_seen, 0);
  EXPECT_GT(link_seen, 0);
}

// The system reads a path up to its first zero byte; the scope would check all of it.
TEST_F(FsFixture, ZeroBytesAreRefused) {
  home.write("bin/tool", "tool");
  scope = Json{{"allow", {Json{{"path", "$HOME/**"}}}},
               {"deny", {Json{{"path", "$HOME/bin"}}, Json{{"path", "$HOME/bin/**"}}, Json{{"path", "$HOME/.ssh/**"}}}}};
  // Built by count, because a plain "\0" literal would be read as an empty string.
  const std::string nul(1, '\0');
  struct Row {
    std::string command;
    Json args;
    std::string refused;
  };
  // To the system, bin followed by a zero byte is the denied bin, while the whole string equals no
  // deny entry. The read_file row goes the other way: the system would see a.md and the check
  // something else. Both are refused, and the message carries the zero byte along.
  const Row rows[] = {
      {"rename", {{"oldPath", h("bin") + nul}, {"newPath", h("notes/bin")}}, h("bin") + nul},
      {"rename", {{"oldPath", h("notes/a.md")}, {"newPath", h("bin") + nul + "x"}}, h("bin") + nul + "x"},
      {"lstat", {{"path", h("bin") + nul}}, h("bin") + nul},
      {"read_file", {{"path", h("notes/a.md") + nul + "/../../.ssh/id"}}, h("notes/a.md") + nul + "/../../.ssh/id"},
      {"write_text_file", {{"path", h("bin/tool") + nul}, {"data", "x"}}, h("bin/tool") + nul},
  };
  for (const auto& r : rows)
    EXPECT_EQ(rejection(call(r.command, r.args)), "forbidden path: " + r.refused) << r.command << " " << r.args.dump();
  EXPECT_EQ(home.read("bin/tool"), "tool");
  EXPECT_EQ(home.read("notes/a.md"), "# a");
  EXPECT_FALSE(stdfs::exists(home.root() / "notes/bin"));
}

// A FIFO in a folder would hold a worker for good (and enough of them every file command).
TEST_F(FsFixture, OnlyRegularFilesAreReadOrWritten) {
  // Opening a FIFO for reading alone waits for a writer, so a Service that opened it plainly would
  // hang in this test and not fail it.
  ASSERT_EQ(::mkfifo(h("notes/pipe").c_str(), 0600), 0);
  const std::string refused = "failed to open file at path " + h("notes/pipe") + ": not a regular file";
  EXPECT_EQ(rejection(call("read_file", {{"path", h("notes/pipe")}})), refused);
  // Opened for both reading and writing, a FIFO does not block on Linux, so the type itself has to
  // be checked.
  EXPECT_EQ(rejection(call("open", {{"path", h("notes/pipe")}, {"options", {{"read", true}, {"write", true}}}})),
            refused);
  EXPECT_NE(rejection(call("write_text_file", {{"path", h("notes/pipe")}, {"data", "x"}})).find(h("notes/pipe")),
            std::string::npos);
  // A folder is refused with the system's own error, 21 or EISDIR, and not with the text used for
  // the FIFO.
  EXPECT_EQ(rejection(call("read_file", {{"path", h("notes")}})),
            "failed to open file at path " + h("notes") + ": Is a directory (os error 21)");
}

// The page opens the dialog where it likes (a defaultPath inside a hidden folder selects
// it) and may have planted a link that dresses a hidden folder up: one click must not hand
// over what the leading-dot rule keeps out.
TEST_F(FsFixture, DialogChoicesKeepTheLeadingDotRule) {
  home.write(".mozilla/firefox/p/logins.json", "saved passwords");
  home.write(".git-credentials", "token");
  home.make_dirs("Downloads/shared");
  // A visible name for a hidden folder, as a page might have left it among the downloads.
  home.link("Downloads/shared/attachments", ".mozilla/firefox");
  struct Row {
    std::string path;
    bool directory;
  };
  // The second and third paths have no leading dot in their spelling; the rule must look at where
  // the link leads.
  const Row hidden[] = {{h(".mozilla"), true},
                        {h("Downloads/shared/attachments"), true},
                        {h("Downloads/shared/attachments/p/logins.json"), false},
                        {h(".git-credentials"), false}};
  for (const auto& r : hidden) EXPECT_FALSE(svc->allow_chosen(r.path, r.directory, true)) << r.path;
  // Returning false is not enough: the refused choices must not have been recorded as grants
  // either.
  for (const char* secret : {".mozilla/firefox/p/logins.json", ".git-credentials"})
    EXPECT_EQ(rejection(call("read_file", {{"path", h(secret)}})), "forbidden path: " + h(secret));
  // A visible folder outside the scope is the user's to give.
  fw::testing::TempHome stick("ml-stick");
  stick.write("notes/n.md", "n");
  ASSERT_TRUE(svc->allow_chosen(stick.path("notes"), true, true));
  EXPECT_EQ(text_of(call("read_file", {{"path", stick.path("notes/n.md")}})), "n");
}

// Attacks the checks already stop, one of each kind.
TEST_F(FsFixture, RefusedWhateverTheSpelling) {
  home.link("notes/keys", ".ssh");
  // The home folder's own name, used to step out of the base folder with ".." and straight back
  // in.
  const std::string home_name = home.root().filename().string();
  struct Row {
    std::string command;
    Json args;
    std::string expected;
  };
  // A refusal quotes the path as asked, after percent-decoding but before resolving, so it does
  // not tell where a link leads. /proc/self/root is a link to the root folder, which gives each
  // file a second name. The largest 64-bit id has to come back unchanged, so it must not pass
  // through a narrower or signed type.
  const Row rows[] = {
      {"read_file", {{"path", "file://" + h("notes%2F..%2F.ssh%2Fid")}}, "forbidden path: " + h("notes/../.ssh/id")},
      {"read_file", {{"path", h("notes//..//.ssh/./id")}}, "forbidden path: " + h("notes//..//.ssh/./id")},
      {"read_file", {{"path", "../" + home_name + "/.ssh/id"}, {"options", {{"baseDir", 21}}}},
       "forbidden path: " + h("../" + home_name + "/.ssh/id")},
      {"stat", {{"path", "/proc/self/root" + h(".ssh/id")}}, "forbidden path: /proc/self/root" + h(".ssh/id")},
      {"mkdir", {{"path", h("notes/keys/new/deeper")}, {"options", {{"recursive", true}}}},
       "forbidden path: " + h("notes/keys/new/deeper")},
      {"write_text_file", {{"path", h("notes/link.md")}, {"data", "x"}, {"options", {{"append", true}}}},
       "forbidden path: " + h("notes/link.md")},
      {"open", {{"path", h("notes/keys/authorized_keys")}, {"options", {{"write", true}, {"createNew", true}}}},
       "forbidden path: " + h("notes/keys/authorized_keys")},
      {"rename", {{"oldPath", h("notes/keys/.")}, {"newPath", h("notes/k")}}, "forbidden path: " + h("notes/keys/.")},
      {"write", {{"rid", std::numeric_limits<std::uint64_t>::max()}, {"data", "eA=="}},
       "no open file with id 18446744073709551615"},
  };
  for (const auto& r : rows)
    EXPECT_EQ(rejection(call(r.command, r.args)), r.expected) << r.command << " " << r.args.dump();
  EXPECT_EQ(home.read(".ssh/id"), "secret");
  // The mkdir and the open through notes/keys would have shown up here, in the folder the link
  // points to.
  EXPECT_FALSE(stdfs::exists(home.root() / ".ssh/new"));
  EXPECT_FALSE(stdfs::exists(home.root() / ".ssh/authorized_keys"));
}

TEST(FsPlugin, RefusesToStartWithoutAHomeFolder) {
  // The lambda's result tells the cases apart: 0 for the expected error, 1 for an error with
  // another text, 2 when build() went through. No value at all means the case could not be run,
  // and the test is skipped.
  auto status = fw::testing::run_without_home([] {
    fw::AppInfo info;
    info.identifier = "org.example.fs";
    fw::Builder builder;
    builder.info(info).plugin(fw::fs::plugin());
    try {
      builder.build();
    } catch (const fw::Error& e) {
      return e.what() == fw::scope::no_home_text() ? 0 : 1;
    }
    return 2;
  });
  if (!status) GTEST_SKIP() << "no way to become a user without a home folder here (neither root nor user namespaces)";
  EXPECT_EQ(*status, 0);
}

TEST(Opener, UrlScope) {
  Json scope{{"allow", {Json{{"url", "https://*"}}, Json{{"url", "sms:*"}}}}, {"deny", Json::array()}};
  EXPECT_TRUE(fw::opener::url_allowed(scope, "https://example.com"));
  EXPECT_TRUE(fw::opener::url_allowed(scope, "sms:1"));
  EXPECT_FALSE(fw::opener::url_allowed(scope, "file:///etc/passwd"));
  EXPECT_EQ(fw::opener::url_refusal_text("file:///etc/passwd"), "Not allowed to open url file:///etc/passwd");
  EXPECT_EQ(fw::opener::path_refusal_text("/etc/passwd"), "Not allowed to open path /etc/passwd");
  fw::scope::PathVariables vars;
  // The scope has url entries only, so there is no path pattern to match and the path is refused.
  EXPECT_FALSE(fw::opener::path_allowed(scope, "/etc/passwd", vars));
}

TEST(DeepLink, LinksAmongArguments) {
  // The scheme is compared without regard to case, yet the link is returned as it was written.
  // marrowleafx is a different scheme, and the bare word has no "://", so neither counts. The
  // order of the arguments is kept.
  std::vector<std::string> args = {"/usr/bin/app", "notes/a.md", "marrowleaf://note/1", "MARROWLEAF://note/2",
                                   "marrowleafx://no", "marrowleaf"};
  EXPECT_EQ(fw::deep_link::links_among(args, {"marrowleaf"}),
            (std::vector<std::string>{"marrowleaf://note/1", "MARROWLEAF://note/2"}));
}

TEST(Dialog, Filters) {
  auto f = fw::dialog::filters_of(Json{{"filters", {Json{{"name", "Markdown"}, {"extensions", {"md", "txt", "*"}}}}}});
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].name, "Markdown");
  // Each letter becomes a pair of both cases, so "md" also finds NOTES.MD. A lone "*" stays as it
  // is and does not become "*.*", which would miss names without a dot.
  EXPECT_EQ(f[0].patterns, (std::vector<std::string>{"*.[mM][dD]", "*.[tT][xX][tT]", "*"}));
  // Filters of the wrong type are an argument error; they are not quietly treated as none.
  EXPECT_THROW(fw::dialog::filters_of(Json{{"filters", "md"}}), fw::ArgError);
}

// A save dialog given no folder starts where the user keeps documents, never in the
// working folder (the application's own, when it was started from there).
TEST(Dialog, SaveDialogsStartInDocumentsElseHome) {
  fw::testing::TempHome home{"ml-dialog"};
  home.make_dirs("Documents");
  EXPECT_EQ(fw::dialog::start_folder(home.path("Documents"), home.root().string()), home.path("Documents"));
  // A documents folder that does not exist, or an empty setting as on the next line, falls back to
  // the home folder.
  EXPECT_EQ(fw::dialog::start_folder(home.path("Missing"), home.root().string()), home.root().string());
  EXPECT_EQ(fw::dialog::start_folder("", home.root().string()), home.root().string());
  EXPECT_EQ(fw::dialog::start_folder(home.root().string(), home.root().string()), home.root().string());
}

TEST(WindowState, FileRecords) {
  // The four numbers all differ, so a width written as a height or an x read as a y would show
  // after the round trip.
  fw::window_state::WindowState s{1000, 700, 40, 30, true, false, true};
  auto back = fw::window_state::from_json(fw::window_state::to_json(s));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width, 1000);
  EXPECT_EQ(back->y, 30);
  EXPECT_TRUE(back->maximized);
  // A negative width makes the whole record invalid, and so does JSON that is not an object; the
  // caller then gets no state at all.
  EXPECT_FALSE(fw::window_state::from_json(Json{{"width", -1}, {"height", 5}}));
  EXPECT_FALSE(fw::window_state::from_json(Json("x")));
  // x without y is half a position: the size is kept and the lone x is dropped. The missing flags
  // do not make the record invalid.
  auto no_pos = fw::window_state::from_json(Json{{"width", 5}, {"height", 5}, {"x", 3}});
  ASSERT_TRUE(no_pos);
  EXPECT_FALSE(no_pos->x);
}

}  // namespace
