// Test support for code that works on the user's folders: a home folder of a test's
// own, and a child process whose user has no home folder at all.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "framework/permissions/scope.hpp"

namespace fw::testing {

// A fresh folder "/tmp/<prefix>-XXXXXX" standing in for the user's home folder, filled
// by the test and removed with everything in it at the end. Its path is canonical, so
// paths under it compare with what the scopes answer. Throws when it cannot be made.
class TempHome {
 public:
  explicit TempHome(const std::string& prefix);
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::string path(std::string_view rel) const;  // root/rel
  void make_dirs(std::string_view rel) const;
  // The folders on the way are made.
  void write(std::string_view rel, std::string_view text) const;
  std::string read(std::string_view rel) const;
  // rel becomes a symbolic link to root/target_rel.
  void link(std::string_view rel, std::string_view target_rel) const;

  // The folders of a user without XDG variables whose home this is ($TEMP is root/tmp).
  scope::UserFolders folders() const;
  // Their path variables; with an identifier, the application's folders too.
  scope::PathVariables variables(std::string_view identifier = {}) const;

 private:
  std::filesystem::path root_;
};

// Runs `body` in a child process as a user without a home folder: HOME unset and a
// user id the user database does not know (taken directly as root, else inside a user
// namespace of the child's own). Answers the child's exit status (`body`'s answer), or
// nothing when this machine offers no way to take such an id.
std::optional<int> run_without_home(const std::function<int()>& body);

}  // namespace fw::testing
