#pragma once
// The single-instance service: one running instance per executable, over a Unix socket.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fw/app.hpp"

namespace fw::single_instance {

// "<identifier>_si.sock" (every character but letters, digits and "_" turned into "_") in
// $XDG_RUNTIME_DIR when that is an absolute path to a private folder of ours (a directory of
// our user id, no group or other access); else in "/tmp/<identifier>-<uid>", made with mode
// 0700 when missing and used only when it is such a private folder. Nothing when neither
// can be had (the folder under /tmp is another user's, a link, or open to others) or the
// path is too long for a socket address: the application then runs without the service. Per user, so that two users of one machine
// never reach each other's instance.
std::optional<std::string> socket_path(const std::string& identifier);

// The lock file that launches take turns on: "<identifier>.single-instance.lock" in
// $XDG_RUNTIME_DIR when that is a private folder of ours, else "single-instance.lock" in
// the application's data folder; nothing without either.
std::optional<std::string> lock_path(const std::string& identifier);

// Second-launch message: working directory, two zero bytes, then the arguments (program
// path first) separated by single zero bytes.
Bytes encode_message(const std::string& cwd, const std::vector<std::string>& args);
// Nothing when the bytes are not such a message (an empty probe connection, for one).
struct Message {
  std::string cwd;
  std::vector<std::string> args;
};
std::optional<Message> decode_message(const Bytes& bytes);

// Called on a worker of the async runtime for every second launch.
using Callback = std::function<void(App&, const std::vector<std::string>& args, const std::string& cwd)>;

// The plugin "single-instance". At set-up, holding the lock file, it connects to `socket`:
// when an instance of our own user id answers (SO_PEERCRED on that connection) it sends
// this launch's message and ends the process with status 0; a listener of another user
// gets nothing and the process runs without the service. Otherwise it replaces a stale
// socket, binds anew (mode 0600), and accepts connections only from peers of our own user
// id. The socket file is removed at exit, under the same lock.
Plugin plugin(std::string socket, Callback callback);

}  // namespace fw::single_instance
