/*
 * Decides whether this launch registers the single-instance service, in two halves: observe_socket
 * gathers facts from the file system, the socket and /proc, and guard_decision turns them into yes
 * or no without any system call. The observation starts with everything false or empty and is
 * returned at the first step that cannot go on, so the decision must test the fields in the order
 * they are filled.
 */
#include "src/single_instance_guard.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "fw/paths.hpp"

namespace marrowleaf {

bool is_valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len;
    char32_t cp;
    if (c < 0x80) { ++i; continue; }
    if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; }
    else return false;
    // Here len includes the lead byte, so i + len may equal the size: E2 82 AC at the end of the
    // text has len 3, fits exactly and decodes to U+20AC.
    if (i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // No overlong forms, no surrogates, nothing above U+10FFFF.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000)) return false;
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return false;
    i += len;
  }
  return true;
}

bool guard_decision(const SocketObservation& o) {
  if (!o.lstat_ok) return true;                       // nothing there: the service creates it
  if (!o.is_socket || !o.owned_by_us) return false;   // not our socket: run without the service
  if (!o.connected) return true;                      // stale: the service replaces it
  // Linux reports process id 0 for a peer outside our PID namespace, and no /proc entry could then
  // identify it.
  if (!o.peer_pid || *o.peer_pid <= 0) return false;
  if (!o.peer_exe || !is_valid_utf8(*o.peer_exe)) return false;
  // Both must be present before the comparison, since two empty optionals would compare equal.
  if (!o.peer_canonical || !o.own_canonical) return false;
  return *o.peer_canonical == *o.own_canonical;       // the same executable: hand the launch over
}

SocketObservation observe_socket(const std::string& socket_path) {
  SocketObservation o;
  struct stat st;
  // lstat looks at the path itself, so a symbolic link to a socket is seen as a link and fails the
  // type test below.
  if (::lstat(socket_path.c_str(), &st) != 0) return o;
  o.lstat_ok = true;
  o.is_socket = (st.st_mode & 0xF000) == 0xC000;
  o.owned_by_us = st.st_uid == ::geteuid();
  if (!o.is_socket || !o.owned_by_us) return o;

  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path must fit together with its closing zero byte, which the copy below includes; hence >=
  // and not >.
  if (socket_path.size() >= sizeof addr.sun_path) return o;
  std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return o;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return o;
  }
  o.connected = true;
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0) o.peer_pid = cred.pid;
  ::close(fd);  // the probe sends nothing; the service ignores it
  if (!o.peer_pid || *o.peer_pid <= 0) return o;

  char buf[4096];
  std::string link = "/proc/" + std::to_string(*o.peer_pid) + "/exe";
  ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  // readlink cuts a long target without an error and adds no zero byte. A completely filled buffer
  // is therefore treated as cut off, and the string is built from the returned length.
  if (n <= 0 || n >= static_cast<ssize_t>(sizeof buf)) return o;
  o.peer_exe = std::string(buf, static_cast<size_t>(n));
  if (!is_valid_utf8(*o.peer_exe)) return o;
  o.peer_canonical = fw::paths::canonical_path(program_path_of_link(*o.peer_exe));
  o.own_canonical = fw::paths::canonical_path(fw::paths::current_exe());
  return o;
}

std::filesystem::path program_path_of_link(std::string_view link_text) {
  constexpr std::string_view kDeleted = " (deleted)";
  // "/usr/bin/app (deleted)" becomes "/usr/bin/app". Without this, a running instance whose
  // executable was replaced would not match the new one at the same path. A text that is nothing
  // but the suffix is left alone, so the path never becomes empty here.
  if (link_text.size() > kDeleted.size() && link_text.ends_with(kDeleted)) link_text.remove_suffix(kDeleted.size());
  return std::filesystem::path(std::string(link_text));
}

bool single_instance_guard(const std::string& socket_path) { return guard_decision(observe_socket(socket_path)); }

}  // namespace marrowleaf
