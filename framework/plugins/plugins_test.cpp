#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "framework/plugins/deep_link.hpp"
#include "framework/plugins/dialog.hpp"
#include "framework/plugins/fs.hpp"
#include "framework/plugins/opener.hpp"
#include "framework/plugins/window_state.hpp"

namespace stdfs = std::filesystem;
using fw::Json;

namespace {

std::string text_of(const fw::Answer& a) {
  if (auto* b = std::get_if<fw::Bytes>(&a)) return std::string(b->begin(), b->end());
  if (auto* r = std::get_if<fw::Rejection>(&a)) return "rejected: " + r->message;
  return "json: " + std::get<Json>(a).dump();
}

std::string rejection(const fw::Answer& a) {
  auto* r = std::get_if<fw::Rejection>(&a);
  return r ? r->message : std::string("(accepted: ") + text_of(a) + ")";
}

class FsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ml-fs-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    home = stdfs::canonical(tmpl);
    stdfs::create_directories(home / ".ssh");
    stdfs::create_directories(home / "notes");
    stdfs::create_directories(home / ".config");
    std::ofstream(home / ".ssh" / "id") << "secret";
    std::ofstream(home / "notes" / "a.md") << "# a";
    std::ofstream(home / ".config" / "x.md") << "hidden";
    stdfs::create_symlink(home / ".ssh" / "id", home / "notes" / "link.md");
    fw::scope::PathVariables vars;
    vars.values = {{"HOME", home.string()}};
    svc = std::make_unique<fw::fs::Service>(vars, true);
    scope = Json{{"allow", {Json{{"path", "$HOME/**"}}}}, {"deny", {Json{{"path", "$HOME/.ssh/**"}}}}};
  }
  void TearDown() override { stdfs::remove_all(home); }

  fw::Answer call(const std::string& command, Json args) { return *svc->call(command, args, scope); }
  std::string h(const std::string& rel) { return (home / rel).string(); }

  stdfs::path home;
  std::unique_ptr<fw::fs::Service> svc;
  Json scope;
};

TEST_F(FsFixture, ReadsInsideTheScopeOnly) {
  EXPECT_EQ(text_of(call("read_file", {{"path", h("notes/a.md")}})), "# a");
  EXPECT_EQ(text_of(call("read_file", {{"path", "file://" + h("notes/a.md")}})), "# a");
  EXPECT_EQ(rejection(call("read_file", {{"path", h(".ssh/id")}})), "forbidden path: " + h(".ssh/id"));
  EXPECT_EQ(rejection(call("read_file", {{"path", h("notes/link.md")}})), "forbidden path: " + h("notes/link.md"));
  EXPECT_EQ(rejection(call("read_file", {{"path", "file://" + h("%2Essh/id")}})), "forbidden path: " + h(".ssh/id"));
  EXPECT_EQ(rejection(call("read_file", {{"path", "notes/a.md"}})), "forbidden path: notes/a.md");
  EXPECT_EQ(rejection(call("read_file", {{"path", h(".config/x.md")}})), "forbidden path: " + h(".config/x.md"));
  // A base folder makes a relative path absolute.
  EXPECT_EQ(text_of(call("read_file", {{"path", "notes/a.md"}, {"options", {{"baseDir", 21}}}})), "# a");
  EXPECT_EQ(rejection(call("read_file", {{"path", h("notes/missing.md")}})).find("(os error 2)") != std::string::npos,
            true);
  EXPECT_EQ(svc->call("remove", {{"path", h("notes/a.md")}}, scope), std::nullopt);
}

TEST_F(FsFixture, RuntimeFileAllowsThatFileOnly) {
  ASSERT_TRUE(svc->allow_file(h(".config/x.md")));
  EXPECT_EQ(text_of(call("read_file", {{"path", h(".config/x.md")}})), "hidden");
  std::ofstream(home / ".config" / "y.md") << "other";
  EXPECT_EQ(rejection(call("read_file", {{"path", h(".config/y.md")}})), "forbidden path: " + h(".config/y.md"));
}

TEST_F(FsFixture, WritesBytesAndText) {
  EXPECT_EQ(text_of(call("write_file", {{"path", h("notes/b.bin")}, {"data", "aGVsbG8="}})), "json: null");
  EXPECT_EQ(text_of(call("read_file", {{"path", h("notes/b.bin")}})), "hello");
  EXPECT_EQ(text_of(call("write_file", {{"path", h("notes/b.bin")}, {"data", {33, 10}}, {"options", {{"append", true}}}})),
            "json: null");
  EXPECT_EQ(text_of(call("read_file", {{"path", h("notes/b.bin")}})), "hello!\n");
  EXPECT_EQ(text_of(call("write_text_file", {{"path", h("notes/c.md")}, {"data", "ünï"}, {"options", {{"mode", 0600}}}})),
            "json: null");
  EXPECT_EQ(text_of(call("read_file", {{"path", h("notes/c.md")}})), "ünï");
  EXPECT_EQ(stdfs::status(home / "notes/c.md").permissions() & stdfs::perms::all,
            stdfs::perms::owner_read | stdfs::perms::owner_write);
  EXPECT_NE(rejection(call("write_file", {{"path", h("notes/c.md")}, {"data", ""}, {"options", {{"createNew", true}}}}))
                .find("(os error 17)"),
            std::string::npos);
  EXPECT_EQ(rejection(call("write_text_file", {{"path", h(".ssh/authorized_keys")}, {"data", "x"}})),
            "forbidden path: " + h(".ssh/authorized_keys"));
  EXPECT_FALSE(stdfs::exists(home / ".ssh/authorized_keys"));
  // Writing through a link into a denied folder is refused and leaves the target alone.
  EXPECT_EQ(rejection(call("write_text_file", {{"path", h("notes/link.md")}, {"data", "x"}})),
            "forbidden path: " + h("notes/link.md"));
  std::ifstream id(home / ".ssh/id");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(id), {}), "secret");
}

TEST_F(FsFixture, OpenWriteAndClose) {
  auto rid = call("open", {{"path", h("notes/d.md")}, {"options", {{"write", true}, {"create", true}}}});
  ASSERT_TRUE(std::holds_alternative<Json>(rid)) << text_of(rid);
  std::uint64_t id = std::get<Json>(rid).get<std::uint64_t>();
  EXPECT_EQ(text_of(call("write", {{"rid", id}, {"data", "YWJj"}})), "json: 3");
  EXPECT_TRUE(svc->close(id));
  EXPECT_FALSE(svc->close(id));
  EXPECT_EQ(text_of(call("read_file", {{"path", h("notes/d.md")}})), "abc");
}

TEST_F(FsFixture, MetadataAndFolders) {
  auto st = std::get<Json>(call("stat", {{"path", h("notes/a.md")}}));
  EXPECT_TRUE(st["isFile"].get<bool>());
  EXPECT_EQ(st["size"], 3);
  auto lst = call("lstat", {{"path", h("notes/link.md")}});
  ASSERT_TRUE(std::holds_alternative<Json>(lst)) << text_of(lst);
  EXPECT_TRUE(std::get<Json>(lst)["isSymlink"].get<bool>());
  EXPECT_EQ(rejection(call("stat", {{"path", h("notes/link.md")}})), "forbidden path: " + h("notes/link.md"));

  auto entries = std::get<Json>(call("read_dir", {{"path", h("notes")}}));
  std::set<std::string> names;
  for (const auto& e : entries) names.insert(e["name"].get<std::string>());
  EXPECT_EQ(names, (std::set<std::string>{"a.md", "link.md"}));
  EXPECT_EQ(rejection(call("read_dir", {{"path", h(".ssh")}})), "forbidden path: " + h(".ssh"));

  EXPECT_EQ(text_of(call("exists", {{"path", h("notes/a.md")}})), "json: true");
  EXPECT_EQ(text_of(call("exists", {{"path", h("notes/zzz.md")}})), "json: false");
  EXPECT_EQ(text_of(call("mkdir", {{"path", h("notes/x/y/z")}, {"options", {{"recursive", true}}}})), "json: null");
  EXPECT_TRUE(stdfs::is_directory(home / "notes/x/y/z"));
  EXPECT_NE(rejection(call("mkdir", {{"path", h("notes/q/r")}})).find("(os error 2)"), std::string::npos);

  EXPECT_EQ(text_of(call("rename", {{"oldPath", h("notes/a.md")}, {"newPath", h("notes/x/a.md")}})), "json: null");
  EXPECT_TRUE(stdfs::exists(home / "notes/x/a.md"));
  EXPECT_EQ(rejection(call("rename", {{"oldPath", h("notes/x/a.md")}, {"newPath", h(".ssh/a.md")}})),
            "forbidden path: " + h(".ssh/a.md"));
  EXPECT_TRUE(stdfs::exists(home / "notes/x/a.md"));
}

TEST_F(FsFixture, ArgumentErrorsAreClear) {
  EXPECT_EQ(rejection(call("read_file", Json::object())), "command read_file missing required key path");
  EXPECT_EQ(rejection(call("write_file", {{"path", h("notes/e")}, {"data", "***"}})),
            "invalid args `data` for command `write_file`: not Base64");
}

TEST(Opener, UrlScope) {
  Json scope{{"allow", {Json{{"url", "https://*"}}, Json{{"url", "sms:*"}}}}, {"deny", Json::array()}};
  EXPECT_TRUE(fw::opener::url_allowed(scope, "https://example.com"));
  EXPECT_TRUE(fw::opener::url_allowed(scope, "sms:1"));
  EXPECT_FALSE(fw::opener::url_allowed(scope, "file:///etc/passwd"));
  EXPECT_EQ(fw::opener::url_refusal_text("file:///etc/passwd"), "Not allowed to open url file:///etc/passwd");
  EXPECT_EQ(fw::opener::path_refusal_text("/etc/passwd"), "Not allowed to open path /etc/passwd");
  fw::scope::PathVariables vars;
  EXPECT_FALSE(fw::opener::path_allowed(scope, "/etc/passwd", vars));
}

TEST(DeepLink, LinksAmongArguments) {
  std::vector<std::string> args = {"/usr/bin/app", "notes/a.md", "marrowleaf://note/1", "MARROWLEAF://note/2",
                                   "marrowleafx://no", "marrowleaf"};
  EXPECT_EQ(fw::deep_link::links_among(args, {"marrowleaf"}),
            (std::vector<std::string>{"marrowleaf://note/1", "MARROWLEAF://note/2"}));
}

TEST(Dialog, Filters) {
  auto f = fw::dialog::filters_of(Json{{"filters", {Json{{"name", "Markdown"}, {"extensions", {"md", "txt", "*"}}}}}});
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].name, "Markdown");
  EXPECT_EQ(f[0].patterns, (std::vector<std::string>{"*.[mM][dD]", "*.[tT][xX][tT]", "*"}));
  EXPECT_THROW(fw::dialog::filters_of(Json{{"filters", "md"}}), fw::ArgError);
}

TEST(WindowState, FileRecords) {
  fw::window_state::WindowState s{1000, 700, 40, 30, true, false, true};
  auto back = fw::window_state::from_json(fw::window_state::to_json(s));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width, 1000);
  EXPECT_EQ(back->y, 30);
  EXPECT_TRUE(back->maximized);
  EXPECT_FALSE(fw::window_state::from_json(Json{{"width", -1}, {"height", 5}}));
  EXPECT_FALSE(fw::window_state::from_json(Json("x")));
  auto no_pos = fw::window_state::from_json(Json{{"width", 5}, {"height", 5}, {"x", 3}});
  ASSERT_TRUE(no_pos);
  EXPECT_FALSE(no_pos->x);
}

}  // namespace
