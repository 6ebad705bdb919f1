// The application itself in a real window on a private display, signed in to a throwaway
// sync service of the test's own, driven with the X server's own pointer and keyboard: a
// list row dropped on a folder of the sidebar carries the item's id there, a folder's grip
// released over the upper quarter of another folder moves it before that one, Ctrl+K opens
// the quick switcher (typing and Enter open an item), Ctrl+W closes the active tab and the
// window stays, the mouse's back and forward buttons step through the opened items
// without the page navigating or loading again, and a right click on a link in a note's
// body offers nothing that downloads, opens a window or navigates. Biometric unlock runs
// against the stand-in fprintd and a throwaway login keyring (gnome-keyring-daemon) on a
// private bus of the test's own: it is turned on in Security, the lock screen prompts by itself
// in the native dialog, Cancel leaves the PIN entry and a match opens the workspace.
//
// The front end talks to the sync origin it was built for; the test's service listens at
// that address in a network of the test's own (when the system allows one), so it meets no
// other service of the machine.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "tests/host/biometric/private_bus.hpp"
#include <regex>
#include <sstream>
#include <string>

#include "fw/json.hpp"
#include "tests/window/probe_run.hpp"

namespace {

using namespace marrowleaf::testing_support;

// A loopback network of this process's own, inherited by every process it starts.
bool enter_private_network() {
  if (::unshare(CLONE_NEWNET) != 0) return false;
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  ifreq lo{};
  std::strncpy(lo.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ::ioctl(fd, SIOCGIFFLAGS, &lo) == 0;
  lo.ifr_flags |= IFF_UP;
  up = up && ::ioctl(fd, SIOCSIFFLAGS, &lo) == 0;
  ::close(fd);
  return up;
}

// The sync service on the built origin's port, over a fresh data folder.
struct Service {
  pid_t pid = -1;
  std::filesystem::path data;
  std::string key;      // its public client key
  std::string failure;  // why it did not start
};

Service start_service(const std::filesystem::path& data) {
  Service svc;
  svc.data = data;
  std::filesystem::remove_all(data);
  const std::string exe = ML_SYNC_EXE;
  svc.key = command_output(exe + " --data " + data.string() + " --print-anon-key");
  while (!svc.key.empty() && std::isspace(static_cast<unsigned char>(svc.key.back()))) svc.key.pop_back();
  if (svc.key.empty()) {
    svc.failure = "no public key from " + exe;
    return svc;
  }
  std::smatch port;
  const std::string origin = ML_SYNC_ORIGIN;
  if (!std::regex_search(origin, port, std::regex(R"(^http://127\.0\.0\.1:(\d+)/?$)"))) {
    svc.failure = "the front end was built for " + origin + ", not this machine's own service";
    return svc;
  }
  int out[2];
  if (::pipe(out) != 0) return svc;
  svc.pid = ::fork();
  if (svc.pid == 0) {
    ::close(out[0]);
    ::dup2(out[1], 1);
    const int log = ::open((data.string() + ".log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(log, 2);
    const std::string listen = "127.0.0.1:" + port[1].str();
    // Test hooks (loopback only) hash passwords at the least cost: the sign-up at start is not
    // left waiting on a 64 MiB hash while every other suite runs beside this one.
    ::execl(exe.c_str(), exe.c_str(), "--data", data.c_str(), "--listen", listen.c_str(), "--test-hooks", nullptr);
    ::_exit(127);
  }
  ::close(out[1]);
  // It prints one line once it accepts connections, or ends.
  std::string line;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(out[0]);
  if (line.rfind("listening on ", 0) != 0) {
    std::ifstream log(data.string() + ".log");
    std::stringstream text;
    text << log.rdbuf();
    svc.failure = "the service did not start: " + text.str();
  }
  return svc;
}

// Held while this process's service listens on the machine's own loopback; -1 when the lock
// file cannot be had (another user's), and the run goes on unguarded.
int take_port_lock() {
  const std::string file = "/tmp/ml-app-window-port-" + std::to_string(::geteuid()) + ".lock";
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return -1;
  while (::flock(fd, LOCK_EX) != 0)
    if (errno != EINTR) break;
  return fd;
}

void stop_service(const Service& svc) {
  if (svc.pid > 0) {
    ::kill(svc.pid, SIGTERM);
    ::waitpid(svc.pid, nullptr, 0);
  }
  std::filesystem::remove_all(svc.data);
  std::filesystem::remove(svc.data.string() + ".log");
}

class AppWindow : public PointerProbeSuite<AppWindow> {
 public:
  static constexpr const char* kExe = ML_PROBE_EXE;
  static constexpr const char* kName = "app-window";

  static void SetUpTestSuite() {
    probe_ = shared_probe_run(run_signed_in_probe);
    ASSERT_EQ(probe_.failure, "");
    ASSERT_GT(probe_.xvfb, 0) << "needs Xvfb and xdotool";
  }

 protected:
  void SetUp() override {
    PointerProbeSuite::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(probe_.report.value("loads", 0), 1) << probe_.report.dump();
    ASSERT_EQ(probe_.report.value("screen", ""), "workspace") << probe_.report.dump();
  }

 private:
  // The service is needed only while the probe runs: it is stopped, and the built port let go,
  // as soon as the probe ends.
  static ProbeRun run_signed_in_probe() {
    const bool own_network = enter_private_network();
    // Without a network of its own the built port is this machine's: tests of the suite
    // running side by side take turns on it.
    const int port_lock = own_network ? -1 : take_port_lock();
    const Service service = start_service(std::filesystem::temp_directory_path() /
                                          ("ml-app-window-sync-" + std::to_string(::getpid())));
    ProbeRun probe;
    // The bus stands for both the system bus (fprintd) and the session bus (the keyring).
    const auto bus_dir = std::filesystem::temp_directory_path() / ("ml-app-window-bus-" + std::to_string(::getpid()));
    std::filesystem::create_directories(bus_dir / "data");
    std::unique_ptr<marrowleaf::biometric::testing::PrivateBus> bus;
    try {
      bus = std::make_unique<marrowleaf::biometric::testing::PrivateBus>(bus_dir);
      bus->start({"env", "HOME=" + bus_dir.string(), "XDG_DATA_HOME=" + (bus_dir / "data").string(), "gnome-keyring-daemon",
                  "--foreground", "--components=secrets", "--unlock"},
                 "org.freedesktop.secrets", "throwaway-test-password");
      bus->start({ML_FAKE_FPRINTD}, "net.reactivated.Fprint");
      // Enrolment's check, the lock screen's own prompt (left to wait, then cancelled), the button's.
      bus->set_results({"verify-match", "hang", "verify-match"});
    } catch (const std::exception& e) {
      // Only the biometric step needs it: that step then fails on its own.
      std::cerr << "private bus for biometric unlock: " << e.what() << std::endl;
    }
    if (!service.failure.empty()) {
      probe.failure = service.failure + (own_network ? "" : " (no network of the test's own: the built port is shared)");
    } else {
      ::setenv("LANGUAGE", "en", 1);
      probe = run_probe_alone(kExe, kName, "--service-key " + service.key);
    }
    stop_service(service);
    if (port_lock >= 0) ::close(port_lock);
    bus.reset();
    std::filesystem::remove_all(bus_dir);
    return probe;
  }
};

TEST_F(AppWindow, ARowDroppedOnAFolderReachesTheSidebarWithTheItemsId) {
  const fw::Json& drop = probe_.report["itemDrop"];
  ASSERT_TRUE(drop.is_object()) << probe_.report.dump();
  EXPECT_TRUE(drop.value("dragstart", false)) << drop.dump();
  ASSERT_TRUE(drop["drop"].is_object()) << "no drop: " << drop.dump();
  EXPECT_EQ(drop["drop"].value("on", ""), "Apple") << drop.dump();
  const fw::Json ids = fw::Json::parse(drop["drop"].value("ids", ""), nullptr, false);
  ASSERT_TRUE(ids.is_array() && ids.size() == 1 && ids[0].is_string() && !ids[0].get<std::string>().empty()) << drop.dump();
  EXPECT_EQ(drop["drop"].value("text", ""), "[[Alpha]]") << drop.dump();
  EXPECT_TRUE(drop.value("taken", false)) << "the sidebar did not take the drop: " << drop.dump();
}

TEST_F(AppWindow, ARowDroppedOnAFolderFilesTheItemThere) {
  const fw::Json& drop = probe_.report["itemDrop"];
  ASSERT_TRUE(drop.is_object()) << probe_.report.dump();
  // The folder listed nothing before the drop and lists the dropped item after it; the
  // folder it was not dropped on still lists nothing.
  EXPECT_EQ(drop["before"], fw::Json::array()) << drop.dump();
  EXPECT_EQ(drop["unfiled"], fw::Json::array({"Delta", "Gamma", "Beta"})) << drop.dump();
  EXPECT_EQ(drop["after"], fw::Json::array({"Alpha"})) << drop.dump();
  EXPECT_EQ(drop["other"], fw::Json::array()) << drop.dump();
}

TEST_F(AppWindow, AFolderGripReleasedOverTheUpperQuarterOfAnotherMovesItBefore) {
  const fw::Json& reorder = probe_.report["reorder"];
  ASSERT_TRUE(reorder.is_object()) << probe_.report.dump();
  EXPECT_EQ(reorder.value("failure", ""), "") << reorder.dump();
  EXPECT_EQ(reorder["before"], fw::Json::array({"Apple", "Berry", "Cherry"})) << reorder.dump();
  EXPECT_EQ(reorder["after"], fw::Json::array({"Cherry", "Apple", "Berry"})) << reorder.dump();
}

TEST_F(AppWindow, CtrlKOpensTheQuickSwitcherWhichOpensTheTypedItem) {
  const fw::Json& sw = probe_.report["switcher"];
  ASSERT_TRUE(sw.is_object()) << probe_.report.dump();
  EXPECT_FALSE(sw.value("openBefore", true)) << sw.dump();
  EXPECT_TRUE(sw.value("opened", false)) << sw.dump();
  EXPECT_NE(sw.value("titleBefore", ""), "Gamma") << sw.dump();
  EXPECT_EQ(sw.value("titleAfter", ""), "Gamma") << sw.dump();
  EXPECT_FALSE(sw.value("openAfter", true)) << sw.dump();
}

TEST_F(AppWindow, CtrlWClosesTheActiveTabAndTheWindowStays) {
  const fw::Json& tabs = probe_.report["closeTab"];
  ASSERT_TRUE(tabs.is_object()) << probe_.report.dump();
  ASSERT_GE(tabs["before"].size(), 2u) << tabs.dump();
  const std::string active = tabs.value("active", "");
  fw::Json expected = fw::Json::array();
  for (const auto& t : tabs["before"])
    if (t != active) expected.push_back(t);
  EXPECT_EQ(tabs["after"], expected) << tabs.dump();
  // The page went on after the key: the window and its page are still there.
  EXPECT_TRUE(tabs.value("windowStays", false)) << tabs.dump();
}

TEST_F(AppWindow, MouseBackAndForwardStepThroughTheOpenedItemsWithoutNavigating) {
  const fw::Json& h = probe_.report["history"];
  ASSERT_TRUE(h.is_object()) << probe_.report.dump();
  EXPECT_EQ(h["opened"], fw::Json::array({"Alpha", "Beta", "Gamma"})) << h.dump();
  // After 8, 8 and 9: back to Beta, back to Alpha, forward to Beta.
  EXPECT_EQ(h["steps"], fw::Json::array({"Beta", "Alpha", "Beta"})) << h.dump();
  EXPECT_EQ(h.value("popstate", -1), 0) << h.dump();
  EXPECT_EQ(h["locationAfter"], h["locationBefore"]) << h.dump();
  EXPECT_EQ(h["lengthAfter"], h["lengthBefore"]) << h.dump();
}


bool has(const fw::Json& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

TEST_F(AppWindow, ARightClickOnALinkInANoteOffersNoDownloadOrNewWindow) {
  const fw::Json& links = probe_.report["linkMenus"];
  ASSERT_TRUE(links.is_object()) << probe_.report.dump();
  ASSERT_FALSE(links.contains("failure")) << links.dump();
  // A plain right click: the body's own link menu, and no menu of WebKit's.
  const fw::Json& plain = links["runs"]["plain"];
  EXPECT_TRUE(plain.value("contextmenu", false)) << "the right click missed the link: " << plain.dump();
  EXPECT_TRUE(has(plain["labels"], "Copy link")) << plain.dump();
  for (const auto& label : plain["labels"]) {
    const std::string text = lower(label.get<std::string>());
    EXPECT_EQ(text.find("download"), std::string::npos) << text;
    EXPECT_EQ(text.find("window"), std::string::npos) << text;
  }
  EXPECT_FALSE(plain.value("webkitShown", true)) << plain.dump();
  EXPECT_EQ(plain["menus"], fw::Json::array()) << plain.dump();
  // With Shift the body leaves the click to WebKit, whose menu keeps only copying the link.
  const fw::Json& shift = links["runs"]["shift"];
  EXPECT_TRUE(shift.value("contextmenu", false)) << "the right click missed the link: " << shift.dump();
  EXPECT_TRUE(shift.value("webkitShown", false)) << shift.dump();
  ASSERT_TRUE(shift["menus"].is_array() && shift["menus"].size() == 1) << shift.dump();
  const fw::Json& menu = shift["menus"][0];
  EXPECT_TRUE(menu.value("link", false)) << menu.dump();
  EXPECT_TRUE(has(menu["actions"], "copy-link-to-clipboard")) << menu.dump();
  for (const char* action : {"open-link", "open-link-in-new-window", "download-link-to-disk", "go-back", "go-forward",
                             "stop", "reload", "inspect-element", "open-frame-in-new-window", "custom"})
    EXPECT_FALSE(has(menu["actions"], action)) << "kept " << action << ": " << menu.dump();
  ASSERT_FALSE(menu["actions"].empty());
  EXPECT_NE(menu["actions"].front(), "no-action") << menu.dump();
  EXPECT_NE(menu["actions"].back(), "no-action") << menu.dump();
  // The page stayed the same one, at the same address, and still answers the pointer.
  EXPECT_TRUE(links.value("answered", false)) << links.dump();
  EXPECT_EQ(links.value("popstate", -1), 0) << links.dump();
  EXPECT_EQ(links.value("pagehide", -1), 0) << links.dump();
  EXPECT_EQ(links["locationAfter"], links["locationBefore"]) << links.dump();
  EXPECT_EQ(links["lengthAfter"], links["lengthBefore"]) << links.dump();
  EXPECT_EQ(links.value("title", ""), "Links") << links.dump();
}

TEST_F(AppWindow, ANewDrawingOpensWithItsFontFromTheEmbeddedAssets) {
  const fw::Json& drawing = probe_.report["drawing"];
  ASSERT_TRUE(drawing.is_object()) << probe_.report.dump();
  ASSERT_FALSE(drawing.contains("failure")) << drawing.dump();
  EXPECT_EQ(drawing.value("assetPath", ""), "app://localhost/excalidraw/0.18.1/") << drawing.dump();
  EXPECT_GT(drawing.value("canvasHeight", 0.0), 300.0) << drawing.dump();
  // The face loaded, and its only sources are the build's own folder.
  EXPECT_EQ(drawing["families"], fw::Json::array({"Excalifont"})) << drawing.dump();
  EXPECT_EQ(drawing["statuses"], fw::Json::array({"loaded"})) << drawing.dump();
  EXPECT_EQ(drawing.value("leftOut", -1), 0) << drawing.dump();
}

TEST_F(AppWindow, APinSetInSecurityLocksTheAppFromTheFooterAndOpensItAgain) {
  const fw::Json& lock = probe_.report["appLock"];
  ASSERT_TRUE(lock.is_object()) << probe_.report.dump();
  ASSERT_FALSE(lock.contains("failure")) << lock.dump();
  // Without a PIN the footer offers to set one; with it, to lock.
  EXPECT_EQ(lock.value("lockBefore", ""), "Set a PIN in Security first") << lock.dump();
  EXPECT_TRUE(lock.value("saved", false)) << lock.dump();
  EXPECT_TRUE(lock.value("phraseGone", false)) << "the phrase stayed stored beside its wrap: " << lock.dump();
  EXPECT_EQ(lock.value("iterations", ""), "600000") << lock.dump();
  EXPECT_EQ(lock.value("lockLabel", ""), "Lock app") << lock.dump();
  EXPECT_TRUE(lock.value("locked", false)) << lock.dump();
  EXPECT_TRUE(lock.value("lockText", false)) << lock.dump();
  // Nothing of the workspace's notes behind the lock screen.
  EXPECT_EQ(lock["notesShown"], fw::Json::array()) << lock.dump();
  EXPECT_EQ(lock.value("rows", -1), 0) << lock.dump();
  EXPECT_TRUE(lock.value("unlocked", false)) << lock.dump();
  EXPECT_TRUE(lock["phraseAfter"].is_null()) << lock.dump();
}

TEST_F(AppWindow, AFingerprintTurnedOnInSecurityOpensTheLockScreenAndCancelLeavesThePin) {
  const fw::Json& bio = probe_.report["biometric"];
  ASSERT_TRUE(bio.is_object()) << probe_.report.dump();
  ASSERT_FALSE(bio.contains("failure")) << bio.dump();
  EXPECT_TRUE(bio.value("enabled", false)) << bio.dump();
  EXPECT_EQ(bio.value("status", ""), "Biometric unlock uses this computer's fingerprint reader and your login keyring.") << bio.dump();
  EXPECT_EQ(bio.value("version", 0), 2) << bio.dump();
  EXPECT_EQ(bio.value("handleKind", ""), "se1.") << bio.dump();
  EXPECT_TRUE(bio.value("locked", false)) << bio.dump();
  // The lock screen's own prompt: the native dialog with the page's reason.
  EXPECT_EQ(bio["promptLabels"], fw::Json::array({"Unlock with biometrics", "Touch the fingerprint reader", "Cancel"}))
      << bio.dump();
  EXPECT_TRUE(bio.value("closed", false)) << bio.dump();
  // Cancel leaves the PIN entry, without a message after the automatic prompt.
  EXPECT_TRUE(bio.value("pinAfterCancel", false)) << bio.dump();
  EXPECT_TRUE(bio["alertAfterCancel"].is_null()) << bio.dump();
  EXPECT_TRUE(bio.value("button", false)) << bio.dump();
  EXPECT_TRUE(bio.value("unlocked", false)) << bio.dump();
  EXPECT_TRUE(bio["phraseAfter"].is_null()) << "the phrase came back beside its wraps: " << bio.dump();
}

}  // namespace
