// Whether this launch uses the single-instance service: decided once, before any window.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace marrowleaf {

// What a look at the socket path found, step by step (later fields only matter when the
// earlier ones allow getting there).
struct SocketObservation {
  bool lstat_ok = false;
  bool is_socket = false;       // file type bits (mask 0xF000) are 0xC000
  bool owned_by_us = false;     // owner equals the effective user id
  bool connected = false;       // a Unix stream socket was made and connected to the path
  std::optional<long> peer_pid;            // nothing when the peer credentials cannot be read
  std::optional<std::string> peer_exe;     // nothing when /proc/<pid>/exe cannot be read
  std::optional<std::filesystem::path> peer_canonical;
  std::optional<std::filesystem::path> own_canonical;
};

// The decision table: true registers the service.
bool guard_decision(const SocketObservation& o);

// Looks at `socket_path` (connecting to it sends nothing) and decides.
SocketObservation observe_socket(const std::string& socket_path);
bool single_instance_guard(const std::string& socket_path);

bool is_valid_utf8(std::string_view s);

// The program a /proc/<pid>/exe link names. After an update replaced the running executable
// by rename, the link reads "<path> (deleted)": the program now at <path> is the same program.
std::filesystem::path program_path_of_link(std::string_view link_text);

}  // namespace marrowleaf
