/*
 * Runs serve_local_file against a temporary home folder that holds allowed files, private files
 * and links between them, and checks status, body and content type. Each fixture test gets a fresh
 * tree, and its scope is built from the application's own configuration once HOME points at that
 * tree. Requests either encode the whole path as the page does or spell it by hand where the
 * spelling is what is tested.
 */
#include "asset_protocol.hpp"

#include "config/app_config.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace marrowleaf {
namespace {

namespace fs = std::filesystem;

// The length is given because the literal holds zero bytes; without it the string would end after
// the 8-byte PNG signature.
const std::string kPng("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);

void write(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// Encodes each byte other than letters, digits and "-_.~", slashes included: "/a b" becomes
// "%2Fa%20b". The unsigned char keeps c >> 4 within 0 to 15 for bytes above 127.
std::string encode(std::string_view path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

class AssetProtocol : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's tree.
    root_ = fs::temp_directory_path() / ("ml-asset-protocol-" + std::to_string(getpid()));
    fs::remove_all(root_);
    home_ = root_ / "home";
    write(home_ / "Pictures/cat.png", kPng);
    write(home_ / "Pictures/notes.md", "# hello\n");
    write(home_ / ".ssh/id_ed25519", "PRIVATE KEY");
    identifier_ = config::built_deployment().identifier;
    write(home_ / ".local/share" / identifier_ / "webkit/db", "app data");
    write(home_ / ".config/gh/hosts.yml", "token");
    // A relative link target counts from the folder that holds the link, so ".." here leads from
    // Pictures back to the home folder.
    fs::create_symlink("../.ssh/id_ed25519", home_ / "Pictures/key.png");
    fs::create_symlink("../.ssh", home_ / "Pictures/keys");
    fs::create_symlink("Pictures/cat.png", home_ / "cat-link.png");
    saved_home_ = std::getenv("HOME") ? std::getenv("HOME") : "";
    // The environment has to change before the scope is built below, so that the scope stands on
    // this tree and not on the real home folder.
    setenv("HOME", home_.c_str(), 1);
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_CACHE_HOME");
    // The application's own scope, as the application builds it.
    const auto scope = config::asset_protocol_scope(config::built_deployment());
    auto vars = fw::scope::linux_path_variables(identifier_);
    ASSERT_TRUE(vars);
    scope_ = fw::scope::PathScope(scope.allow, scope.deny, *vars, false);
  }
  void TearDown() override {
    setenv("HOME", saved_home_.c_str(), 1);
    fs::remove_all(root_);
  }

  // Takes the path exactly as written and encodes nothing, so a test controls every byte of the
  // spelling.
  fw::SchemeResponse get(const std::string& url_path, std::string method = "GET") {
    fw::SchemeRequest req;
    req.uri = "asset://localhost" + url_path;
    req.path = url_path;
    req.method = std::move(method);
    req.window = "main";
    return serve_local_file(req, scope_);
  }
  // As the page's convertFileSrc writes it.
  fw::SchemeResponse get_file(const fs::path& p) { return get("/" + encode(p.string())); }

  static std::string body(const fw::SchemeResponse& r) { return std::string(r.body.begin(), r.body.end()); }
  static std::string content_type(const fw::SchemeResponse& r) {
    for (const auto& [k, v] : r.headers) {
      if (k == "Content-Type") return v;
    }
    return {};
  }

  fs::path root_, home_;
  std::string saved_home_, identifier_;
  fw::scope::PathScope scope_;
};

TEST_F(AssetProtocol, ServesAPictureElsewhereInTheHomeFolder) {
  const auto r = get_file(home_ / "Pictures/cat.png");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(body(r), kPng);
  EXPECT_EQ(content_type(r), "image/png");
  EXPECT_EQ(content_type(get_file(home_ / "Pictures/notes.md")), "text/markdown; charset=utf-8");
  // The same path written without encoding, and through a link to an allowed file.
  EXPECT_EQ(body(get((home_ / "Pictures/cat.png").string())), kPng);
  EXPECT_EQ(body(get_file(home_ / "cat-link.png")), kPng);
}

// The spellings reach private files through ".." (plain and as escapes in either case), doubled
// slashes, "." segments, a link to a file and a link to a folder. The last two are plain paths to
// the application's own data and another program's settings. Each must give 403, not 404, since
// the files exist.
TEST_F(AssetProtocol, RefusesEverySpellingOfADeniedFolder) {
  const std::string h = home_.string();
  const std::vector<std::string> url_paths = {
      "/" + encode(h + "/.ssh/id_ed25519"),
      "/" + encode(h + "/Pictures/../.ssh/id_ed25519"),
      h + "/Pictures/%2e%2e/.ssh/id_ed25519",
      h + "/Pictures/%2E%2E/%2Essh/id_ed25519",
      h + "//.ssh///id_ed25519",
      h + "/./.ssh/./id_ed25519",
      "/" + encode(h + "/Pictures/key.png"),
      "/" + encode(h + "/Pictures/keys/id_ed25519"),
      "/" + encode(h + "/.local/share/" + identifier_ + "/webkit/db"),
      "/" + encode(h + "/.config/gh/hosts.yml"),
  };
  for (const auto& p : url_paths) {
    const auto r = get(p);
    EXPECT_EQ(r.status, 403) << p;
    EXPECT_EQ(body(r).find("PRIVATE"), std::string::npos) << p;
  }
}

TEST_F(AssetProtocol, MissingFilesAndFoldersAreNotFound) {
  EXPECT_EQ(get_file(home_ / "Pictures/none.png").status, 404);
  // The folder lies in the allowed part, but only files have content to serve.
  EXPECT_EQ(get_file(home_ / "Pictures").status, 404);
  // A denied path is refused whether or not it exists.
  EXPECT_EQ(get_file(home_ / ".ssh/none").status, 403);
}

TEST_F(AssetProtocol, OnlyReadsAbsolutePathsWithGetOrHead) {
  // Neither form leaves a path after the host, so the request itself is bad.
  EXPECT_EQ(get("/").status, 400);
  EXPECT_EQ(get("").status, 400);
  EXPECT_EQ(get("/" + encode(home_.string() + "/Pictures/cat.png"), "POST").status, 405);
  const auto head = get_file(home_ / "Pictures/cat.png");
  EXPECT_EQ(head.status, 200);
  const auto r = get("/" + encode((home_ / "Pictures/cat.png").string()), "HEAD");
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.body.empty());
  // "%00" decodes to a zero byte, where a C string would end: the system would see ".../cat"
  // instead of the name that was checked.
  EXPECT_EQ(get(home_.string() + "/Pictures/cat%00.png").status, 400);
}

TEST(AssetRequestPath, DecodesThePathAfterTheHost) {
  // The first slash only ends the host; the encoded one after it starts the absolute path. A path
  // written plainly needs no second slash, and a query is cut off.
  EXPECT_EQ(asset_request_path("/%2Fhome%2Fa%20b.png"), "/home/a b.png");
  EXPECT_EQ(asset_request_path("/home/a.png"), "/home/a.png");
  EXPECT_EQ(asset_request_path("/%2Fhome%2Fa.png?x=1"), "/home/a.png");
  EXPECT_EQ(asset_request_path("/"), std::nullopt);
}

}  // namespace
}  // namespace marrowleaf
