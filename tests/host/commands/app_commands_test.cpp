/*
 * Runs app commands by name with hand-made invocations and compares what comes back. run() looks
 * the name up, builds the invocation with call() and passes both to run_app_command; value() and
 * rejection() then unpack the answer for the expectations. The table tests pin names, kinds and
 * order, and the parameterized cases pin the exact text for bad arguments. The queue of pending
 * opens outlives a single test, so the test that fills it empties it first.
 */
#include "app_commands.hpp"

#include <gtest/gtest.h>

#include <set>

#include "src/pending_opens.hpp"
#include "window_commands.hpp"

namespace marrowleaf {
namespace {

// The window label serves as the webview label too, and an empty one makes a request that comes
// from no window.
fw::Invoke call(const std::string& name, fw::Json args, std::string window = "main") {
  fw::Invoke inv;
  inv.command = name;
  inv.args = std::move(args);
  inv.window = window;
  inv.webview = window;
  inv.origin = "app://localhost";
  return inv;
}

// Uses EXPECT and a plain null check because gtest's ASSERT macros can't be used in a function
// that returns a value. An unknown name therefore marks the test failed and still returns a
// rejection, so nothing dereferences null.
fw::Answer run(const std::string& name, fw::Json args = fw::Json::object(), std::string window = "main") {
  const AppCommand* command = find_app_command(name);
  EXPECT_NE(command, nullptr) << name;
  if (!command) return fw::Rejection{"no such command"};
  return run_app_command(*command, nullptr, call(name, std::move(args), std::move(window)));
}

// An answer of the wrong kind becomes a marked text instead of an exception: a command that
// answered null gives "<answered null>", and the failed comparison shows it.
std::string rejection(const fw::Answer& a) {
  if (const auto* r = std::get_if<fw::Rejection>(&a)) return r->message;
  return "<answered " + (std::holds_alternative<fw::Json>(a) ? std::get<fw::Json>(a).dump() : "bytes") + ">";
}

// The counterpart of rejection(): a rejected command yields a JSON string holding the reason,
// which the failed comparison then prints. A bytes answer comes out the same way, as "<rejected:
// <answered bytes>>".
fw::Json value(const fw::Answer& a) {
  if (const auto* j = std::get_if<fw::Json>(&a)) return *j;
  return "<rejected: " + rejection(a) + ">";
}

TEST(AppCommandTable, HoldsExactlyTheTwentyOneCommandsWithTheirKinds) {
  using enum CommandKind;
  // Compared as a vector, so order counts as well as content. The names run from shortest to
  // longest, from print_html with 10 characters to markdown_assoc_open_os_settings with 31; a new
  // command has to be put at the matching place here and in the table.
  const std::vector<std::pair<std::string, CommandKind>> expected = {
      {"print_html", Async},           {"clip_fetch", Async},
      {"decode_avif", Async},          {"set_tray_mode", Sync},
      {"can_self_update", Sync},       {"is_scoop_install", Sync},
      {"text_assoc_claim", Async},     {"text_assoc_status", Async},
      {"set_capture_block", Sync},     {"biometric_key_open", Async},
      {"take_pending_opens", Sync},    {"set_privacy_screen", Sync},
      {"biometric_available", Async},  {"pasteboard_pictures", Async},
      {"biometric_key_create", Async}, {"biometric_key_delete", Async},
      {"markdown_assoc_claim", Async}, {"set_title_bar_colors", Sync},
      {"markdown_assoc_status", Async}, {"biometric_authenticate", Async},
      {"markdown_assoc_open_os_settings", Async},
  };
  std::vector<std::pair<std::string, CommandKind>> actual;
  for (const auto& c : app_command_table()) actual.emplace_back(std::string(c.name), c.kind);
  EXPECT_EQ(actual, expected);
  // The comparison above covers the table's content; this loop covers the lookup, which must find
  // each name and return the entry that carries it.
  for (const auto& [name, kind] : expected) {
    const AppCommand* c = find_app_command(name);
    // ASSERT stops the test here, since the next lines dereference the entry.
    ASSERT_NE(c, nullptr) << name;
    EXPECT_EQ(c->name, name);
    EXPECT_EQ(c->kind, kind) << name;
  }
}

TEST(AppCommandTable, MatchesNamesByteForByte) {
  // Near misses by case, by a space at either end, by one missing letter and by hyphens, then a
  // name of another form and the empty name.
  for (const char* name : {"Can_self_update", "CAN_SELF_UPDATE", "can_self_update ", " can_self_update",
                           "can_self_updat", "can-self-update", "plugin:app|version", ""}) {
    EXPECT_EQ(find_app_command(name), nullptr) << '"' << name << '"';
  }
  // The length of 16 takes in the 15 letters and the NUL after them. A lookup that compared C
  // strings would stop at the NUL and wrongly match.
  EXPECT_EQ(find_app_command(std::string("can_self_update\0", 16)), nullptr);
}

TEST(AppCommands, FeaturesNotInThisBuildRejectAndNeverSucceed) {
  // The seven commands that do work here, which are also the table's seven Sync ones; the other 14
  // must reject. A command that starts working in this build has to be added, or the loop below
  // fails on it.
  const std::set<std::string> available = {"can_self_update",    "is_scoop_install",     "set_capture_block",
                                           "set_privacy_screen", "set_title_bar_colors", "take_pending_opens",
                                           "set_tray_mode"};
  for (const auto& c : app_command_table()) {
    if (available.count(std::string(c.name))) continue;
    // Called with an empty object, so the refusal has to come ahead of any complaint about missing
    // arguments.
    EXPECT_EQ(rejection(run(std::string(c.name))), "command " + std::string(c.name) + " is not available in this build");
  }
}

TEST(AppCommands, TakePendingOpensHandsOverLaunchFilesInOrderOnce) {
  // Drops whatever an earlier test in this process left in the queue.
  swap_out_pending_opens();
  // Two of the four arguments count: notes.md and list.TXT, whose upper-case extension is
  // accepted. The program path and photo.png add nothing. The second parameter is the folder that
  // relative names are resolved against, as the next expectation shows.
  EXPECT_EQ(queue_launch_files({"/usr/bin/marrowleaf", "notes.md", "list.TXT", "photo.png"}, "/home/u/docs"), 2u);
  EXPECT_EQ(value(run("take_pending_opens")), fw::Json({"/home/u/docs/notes.md", "/home/u/docs/list.TXT"}));
  // The first call emptied the queue, and an empty queue answers with an empty array, not null.
  EXPECT_EQ(value(run("take_pending_opens")), fw::Json::array());

  // A launch that carries a note link opens that link and queues none of its files.
  EXPECT_EQ(queue_launch_files({"/usr/bin/marrowleaf", "MARROWLEAF://note/0b6f3c1e-2a4d-4f7e-9c1a-1e2d3c4b5a69", "notes.md"},
                               "/home/u/docs"),
            0u);
  // The zero above is only the reported count; this checks that notes.md did not reach the queue
  // either. The upper-case scheme shows that links are recognized whatever their case.
  EXPECT_EQ(value(run("take_pending_opens")), fw::Json::array());
}

TEST(WindowCommands, UpdateQuestionsAnswerTheSameWhateverTheArguments) {
  // This test runs from a build folder, which is the user's own: it may replace itself.
  EXPECT_EQ(value(run("can_self_update")), true);
  EXPECT_EQ(value(run("can_self_update", {{"x", 1}})), true);
  EXPECT_EQ(value(run("is_scoop_install")), false);
  // Here the arguments are null and not even an object, which a command that reads none must
  // accept.
  EXPECT_EQ(value(run("is_scoop_install", nullptr)), false);
}

// One row of the argument table. The pointers refer to string literals, so rows can be copied
// freely.
struct ArgCase {
  const char* command;
  const char* args;  // JSON text
  const char* answer;  // JSON text of the answer, or the rejection text prefixed with "!"
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of ArgCase. It
// makes a failing case show its command and arguments.
void PrintTo(const ArgCase& c, std::ostream* os) { *os << c.command << ' ' << c.args; }

// Adds no state of its own; it only gives each case its ArgCase parameter.
class CommandArguments : public testing::TestWithParam<ArgCase> {};

TEST_P(CommandArguments, AreReadInTableOrderWithExactTexts) {
  const auto& p = GetParam();
  const auto answer = run(p.command, fw::Json::parse(p.args));
  // No JSON text can begin with "!", so the mark can't be confused with an expected answer. Adding
  // 1 to the pointer skips it.
  if (p.answer[0] == '!') {
    EXPECT_EQ(rejection(answer), p.answer + 1);
  } else {
    // Both sides are compared as parsed JSON, so spacing in the table doesn't matter.
    EXPECT_EQ(value(answer), fw::Json::parse(p.answer));
  }
}

// Only the first problem is reported, and several rows depend on that order. With caption [0, 0,
// 999, 1] the elements are read from the left, so 999 is named before the surplus fourth one; with
// caption [1, 2] and text "bad" only caption is named; with open set to 1 and quit absent,
// set_tray_mode complains about open. Keys are case-sensitive, unknown keys are ignored, and a
// null dark passes while a null enabled is refused.
INSTANTIATE_TEST_SUITE_P(Texts, CommandArguments, testing::Values(
    ArgCase{"set_capture_block", R"({})", "!command set_capture_block missing required key enabled"},
    ArgCase{"set_capture_block", R"({"Enabled": true})", "!command set_capture_block missing required key enabled"},
    ArgCase{"set_capture_block", R"({"enabled": "yes"})",
            "!invalid args `enabled` for command `set_capture_block`: invalid type: string \"yes\", expected a boolean"},
    ArgCase{"set_capture_block", R"({"enabled": null})",
            "!invalid args `enabled` for command `set_capture_block`: invalid type: null, expected a boolean"},
    ArgCase{"set_capture_block", R"({"enabled": true})", "null"},
    ArgCase{"set_capture_block", R"({"enabled": false, "extra": 1})", "null"},
    ArgCase{"set_privacy_screen", R"({})", "!command set_privacy_screen missing required key enabled"},
    ArgCase{"set_privacy_screen", R"({"enabled": 1})",
            "!invalid args `enabled` for command `set_privacy_screen`: invalid type: integer `1`, expected a boolean"},
    ArgCase{"set_privacy_screen", R"({"enabled": true})", "null"},
    ArgCase{"set_title_bar_colors", R"({"caption": [1, 2, 3], "text": [4, 5, 6]})", "null"},
    ArgCase{"set_title_bar_colors", R"({"caption": [0, 0, 0], "text": [255, 255, 255], "dark": null})", "null"},
    ArgCase{"set_title_bar_colors", R"({"caption": [0, 0, 0], "text": [255, 255, 255], "dark": true})", "null"},
    ArgCase{"set_title_bar_colors", R"({"text": [1, 2, 3]})",
            "!command set_title_bar_colors missing required key caption"},
    ArgCase{"set_title_bar_colors", R"({"caption": [1, 2, 3]})",
            "!command set_title_bar_colors missing required key text"},
    ArgCase{"set_title_bar_colors", R"({"caption": [255, 255], "text": [1, 2, 3]})",
            "!invalid args `caption` for command `set_title_bar_colors`: invalid length 2, expected an array of length 3"},
    ArgCase{"set_title_bar_colors", R"({"caption": [], "text": [1, 2, 3]})",
            "!invalid args `caption` for command `set_title_bar_colors`: invalid length 0, expected an array of length 3"},
    ArgCase{"set_title_bar_colors", R"({"caption": [1, 2, 3, 4], "text": [1, 2, 3]})",
            "!invalid args `caption` for command `set_title_bar_colors`: invalid length 4, expected fewer elements in array"},
    ArgCase{"set_title_bar_colors", R"({"caption": [0, 0, 256], "text": [1, 2, 3]})",
            "!invalid args `caption` for command `set_title_bar_colors`: invalid value: integer `256`, expected u8"},
    ArgCase{"set_title_bar_colors", R"({"caption": [-1, 0, 0], "text": [1, 2, 3]})",
            "!invalid args `caption` for command `set_title_bar_colors`: invalid value: integer `-1`, expected u8"},
    ArgCase{"set_title_bar_colors", R"({"caption": [1.5, 0, 0], "text": [1, 2, 3]})",
            "!invalid args `caption` for command `set_title_bar_colors`: invalid type: floating point `1.5`, expected u8"},
    ArgCase{"set_title_bar_colors", R"({"caption": ["ff", 0, 0], "text": [1, 2, 3]})",
            "!invalid args `caption` for command `set_title_bar_colors`: invalid type: string \"ff\", expected u8"},
    ArgCase{"set_title_bar_colors", R"({"caption": [0, 0, 999, 1], "text": [1, 2, 3]})",
            "!invalid args `caption` for command `set_title_bar_colors`: invalid value: integer `999`, expected u8"},
    ArgCase{"set_title_bar_colors", R"({"caption": "#ffffff", "text": [1, 2, 3]})",
            "!invalid args `caption` for command `set_title_bar_colors`: invalid type: string \"#ffffff\", expected an array of length 3"},
    ArgCase{"set_title_bar_colors", R"({"caption": [1, 2, 3], "text": [1, 2]})",
            "!invalid args `text` for command `set_title_bar_colors`: invalid length 2, expected an array of length 3"},
    ArgCase{"set_title_bar_colors", R"({"caption": [1, 2], "text": "bad"})",
            "!invalid args `caption` for command `set_title_bar_colors`: invalid length 2, expected an array of length 3"},
    ArgCase{"set_title_bar_colors", R"({"caption": [1, 2, 3], "text": [1, 2, 3], "dark": "yes"})",
            "!invalid args `dark` for command `set_title_bar_colors`: invalid type: string \"yes\", expected a boolean"},
    // set_tray_mode: all four keys required, read as enabled, open, settings, quit.
    ArgCase{"set_tray_mode", R"({})", "!command set_tray_mode missing required key enabled"},
    ArgCase{"set_tray_mode", R"({"open": "o", "settings": "s", "quit": "q"})",
            "!command set_tray_mode missing required key enabled"},
    ArgCase{"set_tray_mode", R"({"enabled": true, "settings": "s", "quit": "q"})",
            "!command set_tray_mode missing required key open"},
    ArgCase{"set_tray_mode", R"({"enabled": false, "open": "o", "quit": "q"})",
            "!command set_tray_mode missing required key settings"},
    ArgCase{"set_tray_mode", R"({"enabled": true, "open": "o", "settings": "s"})",
            "!command set_tray_mode missing required key quit"},
    ArgCase{"set_tray_mode", R"({"enabled": "true", "open": 1, "settings": "s", "quit": "q"})",
            "!invalid args `enabled` for command `set_tray_mode`: invalid type: string \"true\", expected a boolean"},
    ArgCase{"set_tray_mode", R"({"enabled": true, "open": 1, "settings": "s"})",
            "!invalid args `open` for command `set_tray_mode`: invalid type: integer `1`, expected a string"},
    ArgCase{"set_tray_mode", R"({"enabled": true, "open": "o", "settings": null, "quit": "q"})",
            "!invalid args `settings` for command `set_tray_mode`: invalid type: null, expected a string"}));

TEST(WindowCommands, TitleBarColorsNeedAWindow) {
  // The colors are valid and only the window label is empty, so the rejection can come from
  // nothing but the missing window.
  const auto answer = run("set_title_bar_colors", {{"caption", {1, 2, 3}}, {"text", {1, 2, 3}}}, "");
  EXPECT_EQ(rejection(answer), "current webview is not a WebviewWindow");
}

TEST(WindowCommands, ParseRgbTripleReadsThreeBytes) {
  EXPECT_EQ(parse_rgb_triple(fw::Json::parse("[0, 128, 255]")), (std::array<std::uint8_t, 3>{0, 128, 255}));
  // A boolean is not taken as 0 or 1. The text itself is valid JSON, so the exception comes from
  // parse_rgb_triple and not from the parser.
  EXPECT_THROW(parse_rgb_triple(fw::Json::parse("[true, 0, 0]")), std::invalid_argument);
  EXPECT_THROW(parse_rgb_triple(fw::Json::parse("{\"r\": 1}")), std::invalid_argument);
}

TEST(AppCommands, ResultResponseIsNullOrTheErrorText) {
  // No error text means success, which the page sees as null; a text is passed on unchanged as the
  // rejection.
  EXPECT_EQ(value(command_result_response(std::nullopt)), nullptr);
  EXPECT_EQ(rejection(command_result_response("tray icon could not be created")), "tray icon could not be created");
}

}  // namespace
}  // namespace marrowleaf
