/*
 * Makes, fills and removes a temporary home folder, and runs a function in a forked child that has
 * taken a user id missing from the user database. The folder helpers join relative names to one
 * canonical root. The child clears HOME before it changes its id, and its outcome comes back
 * through the exit status alone.
 */
#include "framework/permissions/testing/temp_home.hpp"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fw::testing {
namespace {

namespace stdfs = std::filesystem;

// The child's answer when it could not become such a user.
constexpr int kNoWay = 77;

std::optional<uid_t> unknown_uid() {
  for (uid_t id = 61000; id < 65000; ++id)
    if (!::getpwuid(id)) return id;
  return std::nullopt;
}

bool write_text(const char* file, const std::string& text) {
  int fd = ::open(file, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // The kernel takes an id map in one write, so a short write counts as a failure and is not
  // continued.
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

bool become_user_without_home() {
  auto id = unknown_uid();
  if (!id) return false;
  // The groups go first, since after setuid the process no longer has the right to change them.
  if (::geteuid() == 0) return ::setgroups(0, nullptr) == 0 && ::setgid(*id) == 0 && ::setuid(*id) == 0;
  uid_t outer = ::geteuid();
  if (::unshare(CLONE_NEWUSER) != 0) return false;
  // With 61000 free and an outer id of 1000 this writes "61000 1000 1": one id, seen as 61000
  // inside the namespace.
  return write_text("/proc/self/uid_map", std::to_string(*id) + " " + std::to_string(outer) + " 1") &&
         ::getuid() == *id;
}

}  // namespace

TempHome::TempHome(const std::string& prefix) {
  std::string tmpl = "/tmp/" + prefix + "-XXXXXX";
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("cannot make a folder from " + tmpl);
  root_ = stdfs::canonical(tmpl);
}

TempHome::~TempHome() {
  // With an error code remove_all does not throw for a file it cannot remove, which would end the
  // program from a destructor.
  std::error_code ec;
  stdfs::remove_all(root_, ec);
}

std::string TempHome::path(std::string_view rel) const { return (root_ / rel).string(); }

void TempHome::make_dirs(std::string_view rel) const { stdfs::create_directories(root_ / rel); }

void TempHome::write(std::string_view rel, std::string_view text) const {
  stdfs::create_directories((root_ / rel).parent_path());
  std::ofstream(root_ / rel, std::ios::binary) << text;
}

std::string TempHome::read(std::string_view rel) const {
  std::ifstream in(root_ / rel, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void TempHome::link(std::string_view rel, std::string_view target_rel) const {
  stdfs::create_symlink(root_ / target_rel, root_ / rel);
}

scope::UserFolders TempHome::folders() const {
  return {root_.string(), path(".config"), path(".local/share"), path(".cache"), path("tmp")};
}

scope::PathVariables TempHome::variables(std::string_view identifier) const {
  return scope::path_variables(folders(), identifier);
}

std::optional<int> run_without_home(const std::function<int()>& body) {
  pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  // _exit skips the exit handlers and buffers copied from the parent. A body must not answer 77,
  // which would read as "no way".
  if (pid == 0) {
    ::unsetenv("HOME");
    ::_exit(become_user_without_home() ? body() : kNoWay);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return std::nullopt;
  // Signal 11 gives 139, so a crash differs from an answer of 0.
  if (!WIFEXITED(status)) return 128 + WTERMSIG(status);
  if (WEXITSTATUS(status) == kNoWay) return std::nullopt;
  return WEXITSTATUS(status);
}

}  // namespace fw::testing
