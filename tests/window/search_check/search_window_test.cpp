// The search shard worker runs in the real window from the embedded table (needs
// $DISPLAY): the page policy lets it start, it indexes 10,000 items posted in
// chunks and answers a prefix query and an inside-word query.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "fw/json.hpp"
#include "tests/window/test_folder.hpp"

namespace {

namespace fs = std::filesystem;

TEST(SearchWindow, TheShardWorkerIndexesTenThousandItemsAndAnswers) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs a display (Xvfb)";
  const fs::path root = fs::temp_directory_path() / ("ml-search-window-" + std::to_string(getpid()));
  marrowleaf::testing_support::isolate_home(root);

  const fs::path report = root / "report.json";
  const auto run = marrowleaf::testing_support::run_command(std::string(ML_PROBE_EXE) + " --report " + report.string());
  const std::string& output = run.output;
  EXPECT_EQ(run.status, 0) << output;
  std::ifstream in(report);
  std::stringstream text;
  text << in.rdbuf();
  const fw::Json r = fw::Json::parse(text.str(), nullptr, false);
  ASSERT_TRUE(r.is_object()) << "no report\n" << output;

  EXPECT_EQ(r["errors"], fw::Json::array()) << r.dump();
  ASSERT_TRUE(r["worker"].is_string()) << r.dump();
  EXPECT_EQ(r["worker"].get<std::string>().rfind("searchShard.worker-", 0), 0u) << r.dump();
  // Every thousandth item carries the word in its title.
  fw::Json expected = fw::Json::array();
  for (int i = 0; i < 10000; i += 1000) expected.push_back("item-" + std::to_string(i));
  fw::Json ranked = r["ranked"];
  ASSERT_TRUE(ranked.is_array()) << r.dump();
  std::sort(ranked.begin(), ranked.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ranked, expected) << r.dump();
  EXPECT_EQ(r.value("substring", -1), 10) << r.dump();
  EXPECT_TRUE(marrowleaf::testing_support::remove_test_folder(root)) << root;
}

}  // namespace
