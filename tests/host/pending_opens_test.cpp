/*
 * Checks how launch arguments turn into Markdown files waiting to be opened. arg_to_markdown_path
 * judges a single argument and is_deep_link_arg recognises the application's own scheme;
 * queue_launch_files takes the whole list with the launch directory, fills the queue and returns
 * how many paths it added. swap_out_pending_opens hands over the queued paths and leaves the queue
 * empty. The queue outlives a single test, so each test that uses it empties it first.
 */
#include "src/pending_opens.hpp"

#include <gtest/gtest.h>

namespace marrowleaf {
namespace {

TEST(ArgToMarkdownPath, Table) {
  struct Case {
    const char* arg;
    // Empty means that the argument is not a file to open.
    std::optional<std::string> expected;
  };
  // The extension is compared without regard to case, and the path keeps its spelling. A file URL
  // loses its prefix and is decoded, so "a%20b" becomes "a b". "x-y+z.1" has only characters a
  // scheme may have and is refused, while the space in "a b" rules a scheme out and leaves a path.
  const Case cases[] = {
      {"/home/u/notes/a.md", "/home/u/notes/a.md"},
      {"notes/a.md", "notes/a.md"},  // relative stays relative here
      {"/tmp/A.MD", "/tmp/A.MD"},
      {"/tmp/x.Markdown", "/tmp/x.Markdown"},
      {"/tmp/x.mdown", "/tmp/x.mdown"},
      {"/tmp/x.mkd", "/tmp/x.mkd"},
      {"/tmp/x.txt", "/tmp/x.txt"},
      {"/tmp/x.md.bak", std::nullopt},
      {"/tmp/x.pdf", std::nullopt},
      {"/tmp/.md", std::nullopt},  // a hidden name without an extension
      {"/tmp/md", std::nullopt},
      {"/tmp/a:b.md", "/tmp/a:b.md"},  // "/" before the colon: a path
      {"C:\\notes.md", "C:\\notes.md"},  // colon at index 1: a drive letter, not a scheme
      {"file:///tmp/a%20b.md", "/tmp/a b.md"},
      {"file://localhost/tmp/c.md", "/tmp/c.md"},
      {"file://server/share/c.md", std::nullopt},
      {"file:///tmp/a.pdf", std::nullopt},
      {"FILE:///tmp/a.md", std::nullopt},  // "file://" is case-sensitive; the rest is a scheme
      {"https://example.com/readme.md", std::nullopt},
      {"marrowleaf://note/abc.md", std::nullopt},
      {"x-y+z.1:thing.md", std::nullopt},
      {"1ab:thing.md", "1ab:thing.md"},  // a scheme begins with a letter
      {"a b:thing.md", "a b:thing.md"},
      {"/tmp/x.\xff", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(arg_to_markdown_path(c.arg), c.expected) << c.arg;
}

// The argument must begin with the name and its colon; the same text further inside a path does
// not count.
TEST(DeepLinkArg, PrefixAnyCase) {
  EXPECT_TRUE(is_deep_link_arg("marrowleaf://note/1"));
  EXPECT_TRUE(is_deep_link_arg("MarrowLeaf:x"));
  EXPECT_TRUE(is_deep_link_arg("marrowleaf:"));
  EXPECT_FALSE(is_deep_link_arg("marrowlea"));
  EXPECT_FALSE(is_deep_link_arg("/tmp/marrowleaf:x.md"));
}

TEST(PendingOpens, LaunchFilesAreResolvedAgainstTheLaunchDirectory) {
  swap_out_pending_opens();
  // Of five arguments only "c.pdf" falls out. The relative path is joined to the launch directory,
  // absolute ones stay as they are, and the repeated file is queued twice.
  EXPECT_EQ(queue_launch_files({"notes/a.md", "/abs/b.txt", "c.pdf", "notes/a.md", "file:///x/y.md"}, "/work/elsewhere"),
            4u);
  EXPECT_EQ(swap_out_pending_opens(),
            (std::vector<std::string>{"/work/elsewhere/notes/a.md", "/abs/b.txt", "/work/elsewhere/notes/a.md",
                                      "/x/y.md"}));
  EXPECT_TRUE(swap_out_pending_opens().empty());
}

TEST(PendingOpens, DeepLinkLaunchQueuesNothing) {
  swap_out_pending_opens();
  // One deep link stops the whole list, even the file that stands before it.
  EXPECT_EQ(queue_launch_files({"/tmp/a.md", "MARROWLEAF://note/1"}, "/"), 0u);
  EXPECT_TRUE(swap_out_pending_opens().empty());
}

TEST(PendingOpens, ArgumentsThatAreNotUtf8AreSkipped) {
  swap_out_pending_opens();
  // "\xc3" opens a two-byte character and "(" cannot continue it, so this path is skipped and the
  // next one still goes in.
  EXPECT_EQ(queue_launch_files({"/tmp/\xc3(.md", "/tmp/ok.md"}, "/"), 1u);
  EXPECT_EQ(swap_out_pending_opens(), std::vector<std::string>{"/tmp/ok.md"});
}

}  // namespace
}  // namespace marrowleaf
