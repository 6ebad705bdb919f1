#include "src/setup.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>

#include "fw/paths.hpp"
#include "src/lib.hpp"
#include "src/page_background.hpp"
#include "src/pending_opens.hpp"

namespace marrowleaf {

std::atomic<bool> main_window_revealed{false};

namespace {
constexpr auto kRevealDelay = std::chrono::seconds(5);

// mkdir -p with mode 0700 for every folder made, then 0700 on the folder itself.
void make_private_dir(const std::filesystem::path& dir) {
  std::filesystem::path so_far;
  for (const auto& part : dir) {
    so_far /= part;
    if (::mkdir(so_far.c_str(), 0700) != 0 && errno != EEXIST) return;
  }
  ::chmod(dir.c_str(), 0700);
}
}  // namespace

void ensure_app_directories(const std::string& identifier) {
  for (const auto& dir : {fw::paths::app_config_dir(identifier), fw::paths::app_data_dir(identifier),
                          fw::paths::app_local_data_dir(identifier), fw::paths::app_cache_dir(identifier)}) {
    if (dir) make_private_dir(*dir);
  }
}

void reveal_main_window_once(fw::App& app) {
  if (main_window_revealed.exchange(true)) return;
  auto main = app.get_window("main");
  if (!main) return;
  main->show();
  main->set_focus();
}

void reveal_after_delay(fw::App& app) {
  // sleep_for resumes after a signal for the time that was left.
  std::this_thread::sleep_for(kRevealDelay);
  reveal_main_window_once(app);
}

void reveal_thread_main(fw::App* app) { reveal_after_delay(*app); }

void on_page_load_reveal(fw::App& app, const fw::Window& window, const fw::PageLoadEvent&) {
  // The window starts in the page's own background and the page draws its spinner itself, so
  // it shows as its page starts loading: a window on screen draws the page's first frame as
  // soon as the page has one (a hidden one only after it is shown).
  if (window.label() == "main") reveal_main_window_once(app);
}

fw::WindowConfig about_window_config() {
  fw::WindowConfig c;
  c.label = "about";
  c.url = "index.html?about-window=1";
  c.title = "About Marrowleaf";
  c.width = 280;
  c.height = 485;
  c.center = true;
  c.resizable = false;
  c.minimizable = false;
  c.maximizable = false;
  c.title_bar_overlay = true;
  c.title_hidden = true;
  c.menu_bar = false;  // the menu's accelerators still work in it
  return c;
}

namespace {

// The English label each text key of the page stands for ("{name}": the product name).
constexpr std::pair<const char*, const char*> kMenuTextKeys[] = {
    {"About {name}", "about"},   {"Quit {name}", "quit"},     {"Edit", "edit"},
    {"Undo", "undo"},            {"Redo", "redo"},            {"Cut", "cut"},
    {"Copy", "copy"},            {"Paste", "paste"},          {"Select All", "selectAll"},
    {"View", "view"},            {"Toggle Full Screen", "fullscreen"},
    {"Window", "window"},        {"Minimize", "minimize"},    {"Zoom", "zoom"},
    {"Close Window", "closeWindow"},
};
constexpr size_t kMenuLabelLimit = 100;

void translate_menu_items(std::vector<fw::MenuItem>& items, const std::string& product_name, const fw::Json& texts) {
  for (auto& item : items) {
    if (item.kind == fw::MenuItem::Kind::Submenu) translate_menu_items(item.items, product_name, texts);
    for (const auto& [english, key] : kMenuTextKeys) {
      std::string label = english;
      if (auto at = label.find("{name}"); at != std::string::npos) label.replace(at, 6, product_name);
      if (item.text != label) continue;
      auto it = texts.find(key);
      if (it == texts.end() || !it->is_string()) break;
      const std::string text = it->get<std::string>();
      if (!text.empty() && text.size() <= kMenuLabelLimit && text.find_first_of("\r\n") == std::string::npos)
        item.text = text;
      break;
    }
  }
}

}  // namespace

fw::Menu application_menu(const std::string& product_name, const fw::Json& texts) {
  fw::Menu menu = fw::default_menu(product_name);
  if (!menu.items.empty() && menu.items[0].kind == fw::MenuItem::Kind::Submenu) {
    auto& first = menu.items[0].items;
    if (!first.empty()) first.erase(first.begin());
    first.insert(first.begin(), fw::MenuItem::normal("about", "About Marrowleaf"));
  }
  for (auto& sub : menu.items) {
    if (sub.kind != fw::MenuItem::Kind::Submenu) continue;
    for (auto& item : sub.items) {
      if (item.kind == fw::MenuItem::Kind::Predefined && item.text == "Close Window") {
        item = fw::MenuItem::normal("close-window", "Close Window", "Shift+CmdOrCtrl+W");
        break;
      }
    }
  }
  if (texts.is_object()) translate_menu_items(menu.items, product_name, texts);
  return menu;
}

void on_menu_event(fw::App& app, const std::string& id) {
  if (id == "about") {
    if (auto about = app.get_window("about")) {
      about->set_focus();
      return;
    }
    try {
      fw::WindowConfig about = about_window_config();
      about.background_color = starting_page_background(app.info().identifier);
      app.create_window(about);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "[menu] could not open the About window: %s\n", e.what());
    }
  } else if (id == "close-window") {
    for (const auto& w : app.windows()) {
      auto focused = w.is_focused();
      if (!focused || !*focused) continue;
      w.close();
      return;
    }
  }
}

bool theme_of_page_mode(const fw::Json& mode, std::optional<fw::App::Theme>& theme) {
  if (!mode.is_string()) return false;
  const auto& m = mode.get_ref<const std::string&>();
  if (m == "dark") theme = fw::App::Theme::Dark;
  else if (m == "light") theme = fw::App::Theme::Light;
  else if (m == "auto") theme = std::nullopt;
  else return false;
  return true;
}

void setup_hook(fw::App& app) {
  const fw::WindowConfig* main_config = nullptr;
  for (const auto& w : app.info().windows)
    if (w.label == "main") main_config = &w;
  if (!main_config) throw std::runtime_error("the configuration has no main window");

  fw::WindowConfig hidden = *main_config;
  hidden.visible = false;
  // Shown before its page has drawn, the window shows the page's own background, not white.
  if (!hidden.background_color) hidden.background_color = starting_page_background(app.info().identifier);
  app.create_window(hidden);
  follow_page_background(app);

  std::thread(reveal_thread_main, &app).detach();

  ensure_app_directories(app.info().identifier);

  char cwd[4096];
  queue_launch_files(utf8_args(), ::getcwd(cwd, sizeof cwd) ? cwd : "");

  if (auto main = app.get_window("main")) main->set_focus();

  app.set_menu(application_menu(app.info().product_name), on_menu_event);
  // The menu follows the page's language, which the page tells on each change.
  app.listen(kMenuTextsEvent, [&app](const fw::Json& texts) {
    app.set_menu(application_menu(app.info().product_name, texts), on_menu_event);
  });
  app.listen(kThemeEvent, [&app](const fw::Json& mode) {
    std::optional<fw::App::Theme> theme;
    if (theme_of_page_mode(mode, theme)) app.set_theme(theme);
  });
}

}  // namespace marrowleaf
