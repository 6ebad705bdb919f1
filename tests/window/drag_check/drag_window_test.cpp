// Row and grip drags in the real window from the embedded table, moved by the X
// server's own pointer on a private display: WebKitGTK's drag and drop carries the
// rows' custom type (ids) and its plain-text note links to a drop target of the same
// page, and a grip pressed right after that drop captures the pointer and follows it to
// the upper quarter of the row it is released over (WebKitGTK sends that press without
// a pointerdown; the page's boot restores it).

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "fw/json.hpp"
#include "tests/window/probe_run.hpp"

namespace {

using namespace marrowleaf::testing_support;

constexpr const char* kType = "application/x-marrowleaf-items";

class DragWindow : public PointerProbeSuite<DragWindow> {
 public:
  static constexpr const char* kExe = ML_PROBE_EXE;
  static constexpr const char* kName = "drag-window";
};

TEST_F(DragWindow, ARowDropCarriesTheIdsUnderTheCustomTypeAndTheNoteLinks) {
  const fw::Json& row = probe_.report["row"];
  ASSERT_TRUE(row.value("dragstart", false)) << row.dump();
  ASSERT_TRUE(row["drop"].is_object()) << "the drop target saw no drop: " << row.dump();
  EXPECT_TRUE(row.value("dragend", false)) << row.dump();
  // Seen while hovering, before the drop: the tree decides there whether it is an item drag.
  ASSERT_TRUE(row["overTypes"].is_array()) << row.dump();
  EXPECT_NE(std::find(row["overTypes"].begin(), row["overTypes"].end(), kType), row["overTypes"].end()) << row.dump();
  const fw::Json& drop = row["drop"];
  EXPECT_NE(std::find(drop["types"].begin(), drop["types"].end(), kType), drop["types"].end()) << drop.dump();
  EXPECT_EQ(drop.value("ids", ""), R"(["0f8b6c1e-2a4d-4c5e-9f70-1b2c3d4e5f60","second-row"])") << drop.dump();
  EXPECT_EQ(drop.value("text", ""), "[[Row one]]") << drop.dump();
}

TEST_F(DragWindow, AGripThatCapturesThePointerIsReleasedOverTheUpperQuarterOfTheRow) {
  const fw::Json& grip = probe_.report["grip"];
  ASSERT_TRUE(grip.value("down", false)) << grip.dump();
  EXPECT_GE(grip.value("moves", 0), 6) << grip.dump();
  ASSERT_TRUE(grip["up"].is_object()) << grip.dump();
  const double y = grip["up"]["y"].get<double>();
  const double x = grip["up"]["x"].get<double>();
  const fw::Json& t = grip["target"];
  const double top = t["top"].get<double>(), height = t["height"].get<double>();
  EXPECT_GE(x, t["left"].get<double>()) << grip.dump();
  EXPECT_LE(x, t["left"].get<double>() + t["width"].get<double>()) << grip.dump();
  EXPECT_GE(y, top) << grip.dump();
  EXPECT_LT(y, top + height / 4) << grip.dump();
}

}  // namespace
