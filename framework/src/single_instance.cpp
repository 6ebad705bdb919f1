#include "fw/single_instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "fw/paths.hpp"
#include "fw/runtime.hpp"

namespace fw::single_instance {
namespace {

constexpr size_t kMaxMessage = 1 << 20;

bool fill_address(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

bool send_all(int fd, const Bytes& b) {
  size_t off = 0;
  while (off < b.size()) {
    ssize_t n = ::send(fd, b.data() + off, b.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += size_t(n);
  }
  return true;
}

// A folder nobody but us may enter or change: a directory itself (not a link to one), of our
// user id, with no group or other bits.
bool private_dir(const std::string& dir) {
  struct stat st;
  return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// $XDG_RUNTIME_DIR when it is what it should be: an absolute path to a private folder of ours.
// (Read here: nothing else in the framework needs it.)
std::optional<std::filesystem::path> private_runtime_dir() {
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  if (!dir || dir[0] != '/' || !private_dir(dir)) return std::nullopt;
  return std::filesystem::path(dir);
}

// The identifier as one file name: anything but letters, digits and "_" becomes "_".
std::string file_stem(const std::string& identifier) {
  std::string id = identifier;
  for (char& ch : id)
    if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '_') ch = '_';
  return id;
}

// mkdir -p, the last folder with mode 0700 when it is made here.
bool make_private_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir.parent_path(), ec);
  return ::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

// Held while a launch looks for a running instance and, finding none, replaces a stale
// socket and listens, and while an instance removes its socket at exit: so no launch
// takes another's fresh socket for a stale one and unlinks it. Without a lock file (no
// writable folder) the launch goes on unguarded.
class LaunchLock {
 public:
  explicit LaunchLock(const std::string& identifier) : fd_(take(identifier)) {}
  ~LaunchLock() {
    if (fd_ >= 0) ::close(fd_);  // lets go of the lock
  }
  LaunchLock(const LaunchLock&) = delete;
  LaunchLock& operator=(const LaunchLock&) = delete;

 private:
  static int take(const std::string& identifier) {
    auto path = lock_path(identifier);
    if (!path) return -1;
    int fd = -1;
    if (make_private_dir(std::filesystem::path(*path).parent_path()))
      fd = ::open(path->c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    while (fd >= 0 && ::flock(fd, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      fd = -1;
    }
    if (fd < 0) std::fprintf(stderr, "[single-instance] cannot lock %s: %s\n", path->c_str(), std::strerror(errno));
    return fd;
  }
  int fd_;
};

enum class HandOver { Taken, NoInstance, AnotherUsers };

// Hands this launch to the running instance. The listener's own credentials decide, on
// this very connection: a socket another user put up in the meantime gets nothing.
HandOver hand_over(const std::string& path) {
  sockaddr_un addr;
  if (!fill_address(path, addr)) return HandOver::NoInstance;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return HandOver::NoInstance;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return HandOver::NoInstance;
  }
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid()) {
    ::close(fd);
    return HandOver::AnotherUsers;
  }
  char cwd[4096];
  std::string dir = ::getcwd(cwd, sizeof cwd) ? cwd : "";
  timeval tv{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  bool ok = send_all(fd, encode_message(dir, own_arguments()));
  ::shutdown(fd, SHUT_WR);
  char c;
  (void)::recv(fd, &c, 1, 0);  // wait until the instance has read the message
  ::close(fd);
  return ok ? HandOver::Taken : HandOver::NoInstance;
}

struct Service {
  std::string path;
  int fd = -1;
  ino_t inode = 0;
  dev_t device = 0;
};

void serve(App* app, Service* svc, Callback callback) {
  for (;;) {
    int c = ::accept4(svc->fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // the listener was closed at exit
    }
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid()) {
      std::fprintf(stderr, "[single-instance] refused a connection from another user\n");
      ::close(c);
      continue;
    }
    timeval tv{2, 0};
    ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    Bytes msg;
    char buf[8192];
    for (;;) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      msg.insert(msg.end(), buf, buf + n);
      if (msg.size() > kMaxMessage) break;
    }
    ::close(c);
    if (msg.size() > kMaxMessage) continue;
    auto m = decode_message(msg);
    if (!m) continue;  // a probe that sent nothing, or garbage
    runtime::spawn([app, callback, m = std::move(*m)] { callback(*app, m.args, m.cwd); });
  }
}

void remove_socket(Service* svc) {
  struct stat st;
  if (::lstat(svc->path.c_str(), &st) == 0 && st.st_ino == svc->inode && st.st_dev == svc->device)
    ::unlink(svc->path.c_str());
  if (svc->fd >= 0) {
    ::shutdown(svc->fd, SHUT_RDWR);
    ::close(svc->fd);
    svc->fd = -1;
  }
}

}  // namespace

std::optional<std::string> lock_path(const std::string& identifier) {
  if (identifier.empty()) return std::nullopt;
  if (auto run = private_runtime_dir()) return (*run / (identifier + ".single-instance.lock")).string();
  if (auto data = paths::app_data_dir(identifier)) return (*data / "single-instance.lock").string();
  return std::nullopt;
}

// The path when a socket's address has room for it.
std::optional<std::string> fitting(const std::string& path) {
  sockaddr_un addr;
  if (fill_address(path, addr)) return path;
  std::fprintf(stderr, "[single-instance] %s is too long for a socket; running without the service\n", path.c_str());
  return std::nullopt;
}

std::optional<std::string> socket_path(const std::string& identifier) {
  if (identifier.empty()) return std::nullopt;
  const std::string name = file_stem(identifier) + "_si.sock";
  if (auto run = private_runtime_dir()) return fitting((*run / name).string());
  // /tmp is shared: a folder named with our uid, made private here or found so. Another user
  // may have made it first (or loosened it), and then it is not used; once it is ours alone
  // nobody else can rename, replace or enter it (/tmp is sticky).
  const std::string dir = "/tmp/" + file_stem(identifier) + "-" + std::to_string(::geteuid());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "[single-instance] cannot make %s: %s; running without the service\n", dir.c_str(),
                 std::strerror(errno));
    return std::nullopt;
  }
  if (!private_dir(dir)) {
    std::fprintf(stderr, "[single-instance] %s is not a private folder of ours; running without the service\n",
                 dir.c_str());
    return std::nullopt;
  }
  return fitting(dir + "/" + name);
}

Bytes encode_message(const std::string& cwd, const std::vector<std::string>& args) {
  Bytes out(cwd.begin(), cwd.end());
  out.push_back(0);
  out.push_back(0);
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) out.push_back(0);
    out.insert(out.end(), args[i].begin(), args[i].end());
  }
  return out;
}

std::optional<Message> decode_message(const Bytes& bytes) {
  std::string s(bytes.begin(), bytes.end());
  auto sep = s.find(std::string("\0\0", 2));
  if (sep == std::string::npos) return std::nullopt;
  Message m;
  m.cwd = s.substr(0, sep);
  std::string rest = s.substr(sep + 2);
  size_t start = 0;
  for (;;) {
    size_t end = rest.find('\0', start);
    m.args.push_back(rest.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return m;
}

Plugin plugin(std::string socket, Callback callback) {
  auto svc = std::make_shared<Service>();
  svc->path = std::move(socket);
  Plugin p;
  p.name = "single-instance";
  p.setup = [svc, callback](App& app, const Json&) {
    LaunchLock lock(app.info().identifier);
    switch (hand_over(svc->path)) {
      case HandOver::Taken:
        std::fflush(nullptr);
        std::_Exit(0);
      case HandOver::AnotherUsers:
        std::fprintf(stderr, "[single-instance] %s is another user's; running without the service\n",
                     svc->path.c_str());
        return;
      case HandOver::NoInstance:
        break;
    }
    // Nobody answered: a stale socket of ours is replaced; anything else stays untouched.
    struct stat st;
    if (::lstat(svc->path.c_str(), &st) == 0) {
      if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) {
        std::fprintf(stderr, "[single-instance] %s is not our socket; running without the service\n",
                     svc->path.c_str());
        return;
      }
      ::unlink(svc->path.c_str());
    }
    sockaddr_un addr;
    if (!fill_address(svc->path, addr)) return;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    mode_t old = ::umask(0177);
    int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::umask(old);
    if (bound != 0 || ::chmod(svc->path.c_str(), 0600) != 0 || ::listen(fd, 16) != 0 ||
        ::lstat(svc->path.c_str(), &st) != 0) {
      std::fprintf(stderr, "[single-instance] cannot listen on %s: %s\n", svc->path.c_str(), std::strerror(errno));
      ::close(fd);
      return;
    }
    svc->fd = fd;
    svc->inode = st.st_ino;
    svc->device = st.st_dev;
    runtime::worker_count();  // the runtime the callbacks run on exists from now on
    std::thread([app = &app, svc, callback] { serve(app, svc.get(), callback); }).detach();
  };
  p.on_run_event = [svc](App& app, const RunEvent& ev) {
    if (ev.kind != RunEvent::Kind::Exit || svc->fd < 0) return;
    LaunchLock lock(app.info().identifier);
    remove_socket(svc.get());
  };
  return p;
}

}  // namespace fw::single_instance
