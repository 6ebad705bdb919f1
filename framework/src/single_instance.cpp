#include "fw/single_instance.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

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

// Hands this launch to the running instance; true when it took it.
bool hand_over(const std::string& path) {
  sockaddr_un addr;
  if (!fill_address(path, addr)) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return false;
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
  return ok;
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

std::string socket_path(const std::string& identifier) {
  std::string id = identifier;
  for (char& ch : id)
    if (ch == '.' || ch == '-') ch = '_';
  return "/tmp/" + id + "_si.sock";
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
    if (hand_over(svc->path)) {
      std::fflush(nullptr);
      std::_Exit(0);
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
  p.on_run_event = [svc](App&, const RunEvent& ev) {
    if (ev.kind == RunEvent::Kind::Exit && svc->fd >= 0) remove_socket(svc.get());
  };
  return p;
}

}  // namespace fw::single_instance
