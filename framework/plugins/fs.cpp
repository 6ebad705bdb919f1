#include "framework/plugins/fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "fw/runtime.hpp"

namespace fw::fs {
namespace {

std::mutex g_mu;
std::shared_ptr<Service> g_service;

// A failure as the page sees it; "(os error N)" lets the page tell causes apart.
struct Failure {
  std::string text;
};

Failure os_failure(const std::string& what, const std::string& path, int err) {
  return {what + " " + path + ": " + std::strerror(err) + " (os error " + std::to_string(err) + ")"};
}

// Base directories by the page's numbers (the page binding's `BaseDirectory`).
std::optional<std::string> base_dir_variable(std::int64_t n) {
  switch (n) {
    case 2: return "CACHE";
    case 3: return "CONFIG";
    case 4: return "DATA";
    case 5: return "LOCALDATA";
    case 12: return "TEMP";
    case 13: return "APPCONFIG";
    case 14: return "APPDATA";
    case 15: return "APPLOCALDATA";
    case 16: return "APPCACHE";
    case 17: return "APPLOG";
    case 21: return "HOME";
    default: return std::nullopt;
  }
}

const Json& options_of(const Json& args) {
  static const Json empty = Json::object();
  if (args.is_object() && args.contains("options") && args["options"].is_object()) return args["options"];
  return empty;
}

bool opt_bool(const Json& options, const char* key, bool fallback) {
  if (options.contains(key) && options[key].is_boolean()) return options[key].get<bool>();
  return fallback;
}

std::string arg_string(const std::string& command, const Json& args, const char* key) {
  if (!args.is_object() || !args.contains(key) || args[key].is_null()) throw Failure{missing_key_text(command, key)};
  if (!args[key].is_string())
    throw Failure{invalid_args_text(command, key, invalid_type_text(args[key], "a string"))};
  return args[key].get<std::string>();
}

int b64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+' || c == '-') return 62;
  if (c == '/' || c == '_') return 63;
  return -1;
}

// Bytes from a Base64 text or a list of numbers 0..255.
Bytes data_bytes(const std::string& command, const Json& args) {
  if (!args.is_object() || !args.contains("data")) throw Failure{missing_key_text(command, "data")};
  const Json& d = args["data"];
  Bytes out;
  if (d.is_string()) {
    const std::string& s = d.get_ref<const std::string&>();
    unsigned acc = 0;
    int bits = 0;
    for (char c : s) {
      if (c == '=') break;
      int v = b64_value(c);
      if (v < 0) throw Failure{invalid_args_text(command, "data", "not Base64")};
      acc = (acc << 6) | static_cast<unsigned>(v);
      bits += 6;
      if (bits >= 8) {
        bits -= 8;
        out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
      }
    }
    return out;
  }
  if (d.is_array()) {
    out.reserve(d.size());
    for (const auto& v : d) {
      if (!v.is_number_integer() || v.get<std::int64_t>() < 0 || v.get<std::int64_t>() > 255)
        throw Failure{invalid_args_text(command, "data", "expected bytes")};
      out.push_back(static_cast<std::uint8_t>(v.get<int>()));
    }
    return out;
  }
  throw Failure{invalid_args_text(command, "data", invalid_type_text(d, "Base64 text or a list of bytes"))};
}

std::vector<std::string> scope_paths(const Json& scope, const char* side) {
  std::vector<std::string> out;
  if (!scope.is_object() || !scope.contains(side) || !scope[side].is_array()) return out;
  for (const auto& e : scope[side]) {
    if (e.is_string()) out.push_back(e.get<std::string>());
    else if (e.is_object() && e.contains("path") && e["path"].is_string()) out.push_back(e["path"].get<std::string>());
  }
  return out;
}

std::optional<std::string> parent_canonical_entry(const std::string& path) {
  // The entry itself, its folder resolved: lstat and rename must not follow a last link.
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  std::string name = path.substr(slash + 1);
  std::string parent = slash == 0 ? "/" : path.substr(0, slash);
  if (name.empty() || name == "." || name == "..") return scope::canonical_path(path);
  auto p = scope::canonical_path(parent);
  if (!p) return std::nullopt;
  return (*p == "/" ? "" : *p) + "/" + name;
}

Json time_ms(const struct timespec& t) {
  return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec / 1000000);
}

Json file_info(const struct stat& st) {
  return Json{{"isFile", S_ISREG(st.st_mode)},
              {"isDirectory", S_ISDIR(st.st_mode)},
              {"isSymlink", S_ISLNK(st.st_mode)},
              {"size", static_cast<std::uint64_t>(st.st_size)},
              {"mtime", time_ms(st.st_mtim)},
              {"atime", time_ms(st.st_atim)},
              {"birthtime", nullptr},
              {"readonly", (st.st_mode & 0222) == 0},
              {"fileAttributes", nullptr},
              {"dev", static_cast<std::uint64_t>(st.st_dev)},
              {"ino", static_cast<std::uint64_t>(st.st_ino)},
              {"mode", static_cast<std::uint32_t>(st.st_mode)},
              {"nlink", static_cast<std::uint64_t>(st.st_nlink)},
              {"uid", static_cast<std::uint32_t>(st.st_uid)},
              {"gid", static_cast<std::uint32_t>(st.st_gid)},
              {"rdev", static_cast<std::uint64_t>(st.st_rdev)},
              {"blksize", static_cast<std::uint64_t>(st.st_blksize)},
              {"blocks", static_cast<std::uint64_t>(st.st_blocks)}};
}

void write_all(int fd, const std::uint8_t* data, size_t size, const std::string& path) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw os_failure("failed to write", path, errno);
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
}

bool is_command(const std::string& name) {
  static const char* const kCommands[] = {"read_file", "write_file", "write_text_file", "open", "write", "stat",
                                          "lstat", "read_dir", "exists", "mkdir", "rename"};
  for (const char* c : kCommands)
    if (name == c) return true;
  return false;
}

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd, o.fd);
    return *this;
  }
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// mkdir -p: a missing folder is made, checked as if asked for by itself.
struct MakeFolders {
  const scope::PathScope& allowed;
  mode_t mode;
};

// The folder `name` in `dir` (canonical path `path`, the page's spelling `shown`): an
// O_PATH handle, or none with `err` set. A link there is refused.
Fd open_folder(int dir, const std::string& name, const std::string& path, const std::string& shown,
               const MakeFolders* make, int& err) {
  constexpr int kFolder = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  Fd f{::openat(dir, name.c_str(), kFolder)};
  if (f.fd < 0 && errno == ENOENT && make) {
    if (!make->allowed.allows_change(path)) throw Failure{forbidden_text(shown)};
    if (::mkdirat(dir, name.c_str(), make->mode) == 0 || errno == EEXIST) f = Fd(::openat(dir, name.c_str(), kFolder));
  }
  if (f.fd >= 0) return f;
  err = errno;
  struct stat st;
  if ((err == ENOTDIR || err == ELOOP) && ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(st.st_mode))
    throw Failure{forbidden_text(shown)};
  return f;
}

// The entry at a checked canonical path: the folder that holds it and its name there
// ("." for "/"). `error`: the errno of a folder on the way that could not be opened.
struct Entry {
  Fd dir;
  std::string name;
  int error = 0;
};

// A checked path is worked on one folder at a time from "/", never through a link: the
// canonical path had none when it was checked, so a link met now was swapped in since (a
// page can rename one that came with a folder into the checked path) and is refused. Once
// opened, the folders on the way stay what was checked, whatever is renamed later.
Entry locate(const std::string& canonical, const std::string& shown, const MakeFolders* make = nullptr) {
  std::vector<std::string> names;
  for (size_t start = 1; start < canonical.size();) {
    size_t end = std::min(canonical.find('/', start), canonical.size());
    names.push_back(canonical.substr(start, end - start));
    start = end + 1;
  }
  Entry e{Fd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)), names.empty() ? "." : names.back()};
  if (e.dir.fd < 0) e.error = errno;
  std::string path;
  for (size_t i = 0; i + 1 < names.size() && !e.error; ++i) {
    path += "/" + names[i];
    e.dir = open_folder(e.dir.fd, names[i], path, shown, make, e.error);
  }
  return e;
}

// The checked file opened with `flags`, its last name not followed either. Only a regular
// file: a FIFO would hold the worker for good, a device is no file of the user's.
Fd open_file(const std::string& canonical, const std::string& shown, int flags, mode_t mode) {
  const std::string what = "failed to open file at path";
  Entry e = locate(canonical, shown);
  if (e.error) throw os_failure(what, shown, e.error);
  Fd f{::openat(e.dir.fd, e.name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode)};
  if (f.fd < 0 && errno == ELOOP) throw Failure{forbidden_text(shown)};
  struct stat st;
  if (f.fd < 0 || ::fstat(f.fd, &st) != 0) throw os_failure(what, shown, errno);
  if (S_ISDIR(st.st_mode)) throw os_failure(what, shown, EISDIR);
  if (!S_ISREG(st.st_mode)) throw Failure{what + " " + shown + ": not a regular file"};
  if (::fcntl(f.fd, F_SETFL, ::fcntl(f.fd, F_GETFL) & ~O_NONBLOCK) != 0) throw os_failure(what, shown, errno);
  return f;
}

// "mode" masked to the permission bits: no setuid, setgid or sticky bit from a page.
std::optional<mode_t> mode_option(const Json& options) {
  if (!options.contains("mode") || !options["mode"].is_number_integer()) return std::nullopt;
  return static_cast<mode_t>(options["mode"].get<std::int64_t>() & 0777);
}

}  // namespace

// Closed when the last user lets go, so a write in progress keeps its file (and the
// number is not reused under it) while the handle is closed.
struct Service::OpenFile {
  OpenFile(std::string w, int f) : window(std::move(w)), fd(f) {}
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() { ::close(fd); }
  const std::string window;
  const int fd;
};

std::string forbidden_text(std::string_view path) { return "forbidden path: " + std::string(path); }

std::string too_many_open_files_text(std::string_view window) {
  return "too many open files in window " + std::string(window) + ": at most " + std::to_string(kMaxOpenFiles) +
         " at a time; close one first";
}

Service::Service(scope::PathVariables vars, bool literal_leading_dot)
    : vars_(std::move(vars)), literal_leading_dot_(literal_leading_dot) {}

Service::~Service() = default;

bool Service::allow_file(std::string_view path) {
  std::lock_guard lock(mu_);
  return runtime_.allow_file(path);
}

bool Service::allow_directory(std::string_view path, bool recursive) {
  std::lock_guard lock(mu_);
  return runtime_.allow_directory(path, recursive);
}

bool Service::allow_chosen(std::string_view path, bool directory, bool recursive) {
  auto c = scope::canonical_path(path);
  if (!c || (literal_leading_dot_ && c->find("/.") != std::string::npos)) return false;
  return directory ? allow_directory(*c, recursive) : allow_file(*c);
}

std::optional<std::string> Service::granted(std::string_view path) const {
  return scope_of(Json::object()).check(path);
}

bool Service::close(const std::string& window, std::uint64_t rid) {
  std::lock_guard lock(mu_);
  auto it = files_.find(rid);
  if (it == files_.end() || it->second->window != window) return false;
  files_.erase(it);
  return true;
}

void Service::close_all(const std::string& window) {
  std::lock_guard lock(mu_);
  std::erase_if(files_, [&](const auto& entry) { return entry.second->window == window; });
}

// The granted scope with the run-time additions.
scope::PathScope Service::scope_of(const Json& scope) const {
  scope::PathScope s(scope_paths(scope, "allow"), scope_paths(scope, "deny"), vars_, literal_leading_dot_);
  std::lock_guard lock(mu_);
  s.add_runtime_entries(runtime_);
  return s;
}

std::optional<Answer> Service::call(const std::string& window, const std::string& command, const Json& args,
                                    const Json& scope) {
  if (!is_command(command)) return std::nullopt;
  try {
    return run(window, command, args, scope);
  } catch (const Failure& f) {
    return Rejection{f.text};
  }
}

Answer Service::run(const std::string& window, const std::string& command, const Json& args, const Json& scope) {
  // The page's path (a path or a file:// URL, optionally under a base folder).
  auto input = [&](const char* key, const char* base_key) -> std::string {
    std::string raw = arg_string(command, args, key);
    // The system reads a path up to its first zero byte: what was checked would not be
    // what is worked on ("~/bin\0" is not the denied "~/bin" to the scope).
    if (raw.find('\0') != std::string::npos) throw Failure{forbidden_text(raw)};
    std::string path = raw;
    if (raw.rfind("file:", 0) == 0) {
      auto p = scope::file_url_to_path(raw);
      if (!p) throw Failure{forbidden_text(raw)};
      path = *p;
    }
    const Json& options = options_of(args);
    if (options.contains(base_key) && options[base_key].is_number_integer()) {
      auto var = base_dir_variable(options[base_key].get<std::int64_t>());
      auto base = var ? vars_.get(*var) : std::nullopt;
      if (!base) throw Failure{"unknown base directory " + options[base_key].dump()};
      if (path.empty() || path[0] != '/') path = *base + (path.empty() ? "" : "/" + path);
    }
    return path;
  };
  const scope::PathScope allowed = scope_of(scope);
  // The canonical path to work on: followed to its end, or (lstat, rename) only up to
  // its folder, so that the entry itself is looked at.
  enum class Look { Target, Entry };
  // `change`: the entry is created or moved, so it must not carry a denied path with it.
  auto checked = [&](const std::string& path, Look look, bool change) {
    auto c = look == Look::Entry ? parent_canonical_entry(path) : scope::canonical_path(path);
    if (!c || !(change ? allowed.allows_change(*c) : allowed.allows(*c))) throw Failure{forbidden_text(path)};
    return *c;
  };
  auto target = [&](const std::string& path) { return checked(path, Look::Target, false); };
  const Json& options = options_of(args);

  if (command == "read_file") {
    std::string path = input("path", "baseDir");
    Fd f = open_file(target(path), path, O_RDONLY, 0);
    Bytes out;
    std::uint8_t buf[65536];
    for (;;) {
      ssize_t n = ::read(f.fd, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw os_failure("failed to read file at path", path, errno);
      }
      if (n == 0) break;
      out.insert(out.end(), buf, buf + n);
    }
    return out;
  }

  if (command == "write_file" || command == "write_text_file" || command == "open") {
    std::string path = input("path", "baseDir");
    std::string real = target(path);
    int flags = 0;
    if (command == "open") {
      bool read = opt_bool(options, "read", false), write = opt_bool(options, "write", false);
      bool append = opt_bool(options, "append", false);
      if (append) write = true;
      if (!read && !write) read = true;
      flags |= read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
      if (append) flags |= O_APPEND;
      if (opt_bool(options, "truncate", false)) flags |= O_TRUNC;
      if (opt_bool(options, "create", false)) flags |= O_CREAT;
    } else {
      flags |= O_WRONLY | (opt_bool(options, "append", false) ? O_APPEND : O_TRUNC);
      if (opt_bool(options, "create", true)) flags |= O_CREAT;
    }
    if (opt_bool(options, "createNew", false)) flags |= O_CREAT | O_EXCL;
    auto mode = mode_option(options);
    auto window_is_full = [&] {  // with mu_ held
      return static_cast<size_t>(std::count_if(files_.begin(), files_.end(), [&](const auto& entry) {
               return entry.second->window == window;
             })) >= kMaxOpenFiles;
    };
    if (command == "open") {
      std::lock_guard lock(mu_);
      if (window_is_full()) throw Failure{too_many_open_files_text(window)};
    }
    Fd f = open_file(real, path, flags, mode.value_or(0666));
    if (mode && (flags & O_CREAT) && ::fchmod(f.fd, *mode) != 0)
      throw os_failure("failed to set the mode of", path, errno);
    if (command == "open") {
      std::lock_guard lock(mu_);
      // Another open of this window may have taken the last place meanwhile.
      if (window_is_full()) throw Failure{too_many_open_files_text(window)};
      std::uint64_t rid = next_rid_++;
      files_[rid] = std::make_shared<OpenFile>(window, f.fd);
      f.fd = -1;
      return Json(rid);
    }
    if (command == "write_text_file") {
      std::string text = arg_string(command, args, "data");
      write_all(f.fd, reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), path);
    } else {
      Bytes data = data_bytes(command, args);
      write_all(f.fd, data.data(), data.size(), path);
    }
    return Json(nullptr);
  }

  if (command == "write") {
    if (!args.is_object() || !args.contains("rid") || !args["rid"].is_number_unsigned())
      throw Failure{missing_key_text(command, "rid")};
    std::uint64_t rid = args["rid"].get<std::uint64_t>();
    Bytes data = data_bytes(command, args);
    std::shared_ptr<OpenFile> file;
    {
      std::lock_guard lock(mu_);
      auto it = files_.find(rid);
      // Another window's handle is as unknown here as one never opened.
      if (it == files_.end() || it->second->window != window)
        throw Failure{"no open file with id " + std::to_string(rid)};
      file = it->second;
    }
    write_all(file->fd, data.data(), data.size(), "file " + std::to_string(rid));
    return Json(data.size());
  }

  if (command == "stat" || command == "lstat") {
    std::string path = input("path", "baseDir");
    bool link = command == "lstat";
    Entry e = locate(checked(path, link ? Look::Entry : Look::Target, false), path);
    struct stat st;
    if (e.error || ::fstatat(e.dir.fd, e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      throw os_failure("failed to get metadata of path", path, e.error ? e.error : errno);
    // The target was resolved when checked: a link there now was swapped in since.
    if (!link && S_ISLNK(st.st_mode)) throw Failure{forbidden_text(path)};
    return file_info(st);
  }

  if (command == "read_dir") {
    std::string path = input("path", "baseDir");
    const std::string what = "failed to read directory at path";
    std::string real = target(path);
    Entry entry = locate(real, path);
    Fd folder = entry.error ? Fd() : open_folder(entry.dir.fd, entry.name, real, path, nullptr, entry.error);
    int fd = entry.error ? -1 : ::openat(folder.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
    if (!dir) {
      int err = entry.error ? entry.error : errno;
      if (fd >= 0) ::close(fd);
      throw os_failure(what, path, err);
    }
    Json out = Json::array();
    const std::string prefix = real == "/" ? real : real + "/";
    while (struct dirent* e = ::readdir(dir)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      // Only what the page may reach is listed: names below are as private as the rest.
      if (!allowed.allows(prefix + name)) continue;
      struct stat st;
      if (::fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      out.push_back(Json{{"name", name},
                         {"isDirectory", S_ISDIR(st.st_mode)},
                         {"isFile", S_ISREG(st.st_mode)},
                         {"isSymlink", S_ISLNK(st.st_mode)}});
    }
    ::closedir(dir);
    return out;
  }

  if (command == "exists") {
    std::string path = input("path", "baseDir");
    Entry e = locate(target(path), path);
    struct stat st;
    if (e.error || ::fstatat(e.dir.fd, e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Json(false);
    if (S_ISLNK(st.st_mode)) throw Failure{forbidden_text(path)};  // swapped in since the check
    return Json(true);
  }

  if (command == "mkdir") {
    std::string path = input("path", "baseDir");
    const std::string what = "failed to create directory at path";
    std::string real = checked(path, Look::Target, true);
    MakeFolders make{allowed, mode_option(options).value_or(0777)};
    bool recursive = opt_bool(options, "recursive", false);
    Entry e = locate(real, path, recursive ? &make : nullptr);
    if (e.error) throw os_failure(what, path, e.error);
    if (!recursive) {
      if (::mkdirat(e.dir.fd, e.name.c_str(), make.mode) != 0) throw os_failure(what, path, errno);
      return Json(nullptr);
    }
    open_folder(e.dir.fd, e.name, real, path, &make, e.error);  // made, or a folder already
    if (e.error) throw os_failure(what, path, e.error);
    return Json(nullptr);
  }

  // rename
  std::string from = input("oldPath", "oldPathBaseDir");
  std::string to = input("newPath", "newPathBaseDir");
  Entry a = locate(checked(from, Look::Entry, true), from);
  Entry b = locate(checked(to, Look::Entry, true), to);
  int err = a.error ? a.error : b.error;
  if (!err && ::renameat(a.dir.fd, a.name.c_str(), b.dir.fd, b.name.c_str()) != 0) err = errno;
  if (err) throw os_failure("failed to rename", from, err);
  return Json(nullptr);
}

Plugin plugin() {
  Plugin p;
  p.name = "fs";
  p.setup = [](App& app, const Json& config) {
    bool dot = config.is_object() && config.value("requireLiteralLeadingDot", false);
    auto vars = scope::linux_path_variables(app.info().identifier);
    if (!vars) throw Error(scope::no_home_text());
    auto svc = std::make_shared<Service>(std::move(*vars), dot);
    std::lock_guard lock(g_mu);
    g_service = std::move(svc);
  };
  p.command = [](App&, Invoke& inv) {
    auto svc = service();
    if (!svc) return false;
    if (!is_command(inv.plugin_command)) return false;
    // File work waits on the disk: keep it off the main thread.
    runtime::spawn_blocking_detached([svc, inv] {
      if (auto a = svc->call(inv.window, inv.plugin_command, inv.args, inv.scope))
        inv.resolver.answer(std::move(*a));
    });
    return true;
  };
  // A new page of the window cannot know the old page's handles; a closed window has none.
  p.on_window_event = [](App&, const Window& w, const WindowEvent& ev) {
    if (auto svc = service(); svc && ev.kind == WindowEvent::Kind::Destroyed) svc->close_all(w.label());
  };
  p.on_page_load = [](App&, const Window& w, const PageLoadEvent& ev) {
    if (auto svc = service(); svc && ev.kind == PageLoadEvent::Kind::Started) svc->close_all(w.label());
  };
  return p;
}

std::shared_ptr<Service> service() {
  std::lock_guard lock(g_mu);
  return g_service;
}

bool allow_file(std::string_view path) {
  auto svc = service();
  return svc && svc->allow_file(path);
}

bool allow_directory(std::string_view path, bool recursive) {
  auto svc = service();
  return svc && svc->allow_directory(path, recursive);
}

bool allow_chosen(std::string_view path, bool directory, bool recursive) {
  auto svc = service();
  return svc && svc->allow_chosen(path, directory, recursive);
}

std::optional<std::string> granted(std::string_view path) {
  auto svc = service();
  return svc ? svc->granted(path) : std::nullopt;
}

}  // namespace fw::fs
