/*
 * Maps a request's URL path to a file system path, asks the scope for its canonical form, then
 * opens, inspects and reads the file through one descriptor. A step that fails answers at once
 * with a short plain text response. The order matters: the descriptor's real path is compared with
 * the canonical one before any byte is read.
 */
#include "asset_protocol.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>

#include "asset_serving.hpp"

namespace marrowleaf {
namespace {

fw::SchemeResponse text_response(int status, std::string_view text) {
  fw::SchemeResponse r;
  r.status = status;
  r.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  r.body.assign(text.begin(), text.end());
  return r;
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

// Where an open descriptor really points, so a link swapped in after the check is caught.
std::string opened_path(int fd) {
  std::array<char, 4096> buffer{};
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = readlink(link.c_str(), buffer.data(), buffer.size());
  // readlink does not report truncation, so a completely filled buffer counts as a failure and
  // gives an empty string.
  if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return {};
  return std::string(buffer.data(), static_cast<std::size_t>(n));
}

}  // namespace

std::optional<std::string> asset_request_path(std::string_view url_path) {
  // Cutting before decoding keeps an encoded "%3F" in the file name. Both "/%2Fhome%2Fa.txt" and
  // "/home/a.txt" end up as "/home/a.txt".
  url_path = url_path.substr(0, std::min(url_path.find('?'), url_path.find('#')));
  if (!url_path.empty() && url_path.front() == '/') url_path.remove_prefix(1);
  std::string path = percent_decode(url_path);
  if (path.empty()) return std::nullopt;
  if (path.front() != '/') path.insert(path.begin(), '/');
  if (path.find('\0') != std::string::npos) return std::nullopt;
  return path;
}

fw::SchemeResponse serve_local_file(const fw::SchemeRequest& request, const fw::scope::PathScope& scope) {
  if (request.method != "GET" && request.method != "HEAD") return text_response(405, "method not allowed");
  const auto path = asset_request_path(request.path);
  if (!path) return text_response(400, "not a file path");
  const auto canonical = scope.check(*path);
  if (!canonical) return text_response(403, "access to this path is not allowed");

  // O_NONBLOCK keeps open() from waiting on a FIFO without a writer. O_NOFOLLOW covers the last
  // path component only; opened_path covers the directories above it.
  Fd file{open(canonical->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK)};
  struct stat st {};
  if (file.fd < 0 || fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return text_response(404, "file not found");
  if (opened_path(file.fd) != *canonical) return text_response(403, "access to this path is not allowed");

  fw::SchemeResponse r;
  // A file that grows after fstat is cut at this size; one that shrinks ends the loop at n == 0,
  // and the body is trimmed to what was read.
  r.body.resize(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  while (done < r.body.size()) {
    const ssize_t n = read(file.fd, r.body.data() + done, r.body.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return text_response(500, "file could not be read");
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  r.body.resize(done);
  const std::string_view bytes(reinterpret_cast<const char*>(r.body.data()), std::min<std::size_t>(done, 64));
  r.headers.emplace_back("Content-Type", content_type_for(*canonical, bytes));
  // HEAD still reads the file, because the content type may depend on its first bytes.
  if (request.method == "HEAD") r.body.clear();
  return r;
}

fw::SchemeHandler asset_protocol_handler(fw::scope::PathScope scope) {
  auto shared = std::make_shared<const fw::scope::PathScope>(std::move(scope));
  return [shared](const fw::SchemeRequest& request) { return serve_local_file(request, *shared); };
}

}  // namespace marrowleaf
