/*
 * Starts child processes over pipes and runs a dbus-daemon that the test talks to through GDBus.
 * The PrivateBus constructor writes the daemon's config, spawns it, reads its address from its
 * stdout and exports that address before connecting, so processes spawned afterwards inherit it.
 * start() then adds helpers and polls the bus until the wanted name has an owner, while control()
 * carries the settings and counts of the fake over the same connection. The address variables
 * belong to the whole process and outlive the object, so a second bus redirects every later child
 * to itself.
 */
#pragma once
// A private D-Bus daemon for one test, standing in for both the system and the session bus,
// with nothing activatable on it unless asked; helper processes started on it; calls to the fake fprintd.
#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace marrowleaf::biometric::testing {

// A plain handle with no destructor: whoever holds it must reap the child and close the
// descriptor. Copies share both, so only one copy may be stopped.
struct Process {
  pid_t pid = -1;
  int out = -1;  // the child's stdout, when asked for
  void stop() {
    // The guard matters because kill() with 0 or -1 signals a whole group of processes instead of
    // one child.
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
    if (out >= 0) ::close(out);
    // With both fields back at -1, a second stop() does nothing.
    pid = -1;
    out = -1;
  }
};

// Starts argv with stdin from `input` (written then closed) and stdout to a pipe.
inline Process spawn(const std::vector<std::string>& argv, const std::string& input = "") {
  int in_pipe[2], out_pipe[2];
  if (::pipe(in_pipe) || ::pipe(out_pipe)) throw std::runtime_error("pipe");
  Process p;
  p.pid = ::fork();
  // The child closes the pipe ends it doesn't use; holding the write end of its own stdin would
  // keep it from ever seeing end of input.
  if (p.pid == 0) {
    ::dup2(in_pipe[0], 0);
    ::dup2(out_pipe[1], 1);
    ::close(in_pipe[1]);
    ::close(out_pipe[0]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    // execvp finds the end of the argument list by this null pointer.
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  // Written in one call before anything reads the child's output, so this suits short input such
  // as a password. The close that follows gives the child its end of input.
  if (!input.empty()) (void)!::write(in_pipe[1], input.data(), input.size());
  ::close(in_pipe[1]);
  p.out = out_pipe[0];
  return p;
}

// Reads one byte at a time so that nothing after the newline is taken from the pipe. End of file
// or an error also ends the line, which may then be empty.
inline std::string read_line(int fd) {
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

inline std::string read_all(int fd) {
  std::string s;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) s.append(buf, static_cast<std::size_t>(n));
  return s;
}

// Runs argv to its end; its stdout.
inline std::string run(const std::vector<std::string>& argv) {
  Process p = spawn(argv);
  // Output is drained before waiting: a child blocked on a full pipe would never exit.
  std::string out = read_all(p.out);
  ::waitpid(p.pid, nullptr, 0);
  ::close(p.out);
  return out;
}

class PrivateBus {
 public:
  // `activatable`: names the bus starts on the first call to them, with their programs (the
  // way a desktop starts fprintd); each is told this bus's address as its system bus.
  explicit PrivateBus(const std::filesystem::path& dir,
                      const std::vector<std::pair<std::string, std::string>>& activatable = {}) {
    const auto config = dir / "bus.conf";
    const auto services = dir / "services";
    std::filesystem::create_directories(services);
    for (const auto& [name, program] : activatable)
      std::ofstream(services / (name + ".service"))
          << "[D-BUS Service]\nName=" << name << "\nExec=/bin/sh -c 'DBUS_SYSTEM_BUS_ADDRESS=\"$DBUS_STARTER_ADDRESS\" exec "
          << program << "'\n";
    // With unix:dir= the daemon picks the socket name itself, so the full address is known only
    // once it prints it. The temporary stream closes at the end of this statement, so the config
    // is written out before the daemon starts.
    std::ofstream(config) << "<busconfig><type>session</type><listen>unix:dir=" << dir.string()
                          << "</listen><servicedir>" << services.string() << "</servicedir><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
                             "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>";
    // --nofork keeps the daemon in the spawned process, so daemon_.pid is the one to stop.
    daemon_ = spawn({"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--nopidfile", "--print-address=1"});
    address_ = read_line(daemon_.out);
    if (address_.empty()) throw std::runtime_error("dbus-daemon gave no address");
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    GError* error = nullptr;
    // The message-bus flag makes GDBus say Hello and get a unique name, which the daemon requires
    // before other calls.
    bus_ = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_clear_error(&error);
    if (!bus_) throw std::runtime_error("no connection to the private bus");
  }
  ~PrivateBus() {
    // Helpers go first, while their bus still runs; the daemon goes last.
    for (auto& p : helpers_) p.stop();
    if (bus_) {
      g_dbus_connection_close_sync(bus_, nullptr, nullptr);
      g_object_unref(bus_);
    }
    daemon_.stop();
  }

  const std::string& address() const { return address_; }

  // A failed call or the two-second timeout counts as not owned, so start() simply asks again.
  bool has_owner(const std::string& name) {
    GVariant* r = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                              "NameHasOwner", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"),
                                              G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (!r) return false;
    gboolean owned = FALSE;
    g_variant_get(r, "(b)", &owned);
    g_variant_unref(r);
    return owned;
  }

  // Starts a helper and waits until it owns `name`.
  void start(const std::vector<std::string>& argv, const std::string& name, const std::string& input = "") {
    // Stored before the wait, so the destructor stops the helper even if the wait throws.
    helpers_.push_back(spawn(argv, input));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!has_owner(name)) {
      int status = 0;
      if (::waitpid(helpers_.back().pid, &status, WNOHANG) == helpers_.back().pid) {
        // waitpid has already reaped this child, and its pid may be reused; -1 keeps stop() from
        // signalling it.
        helpers_.back().pid = -1;
        throw std::runtime_error(argv[0] + " ended before owning " + name);
      }
      if (std::chrono::steady_clock::now() > until) throw std::runtime_error(name + " never appeared");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // Calls the fake fprintd's control interface.
  GVariant* control(const char* method, GVariant* args) {
    // The caller owns the returned reply and must unref it. An error from the fake is thrown with
    // its message.
    GError* error = nullptr;
    GVariant* r = g_dbus_connection_call_sync(bus_, "net.reactivated.Fprint", "/app/marrowleaf/FakeFprint",
                                              "app.marrowleaf.FakeFprint", method, args, nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
    if (!r) {
      std::string what = error ? error->message : "control call failed";
      g_clear_error(&error);
      throw std::runtime_error(what);
    }
    return r;
  }
  void set_results(const std::vector<std::string>& results) { set_list("SetResults", results); }
  void set_enrolled(const std::vector<std::string>& fingers) { set_list("SetEnrolled", fingers); }
  void set_device(bool present) { g_variant_unref(control("SetDevice", g_variant_new("(b)", present))); }
  // {Claim calls, VerifyStart calls}
  std::pair<unsigned, unsigned> counts() {
    GVariant* r = control("Counts", nullptr);
    guint claims = 0, starts = 0;
    g_variant_get(r, "(uu)", &claims, &starts);
    g_variant_unref(r);
    return {claims, starts};
  }

 private:
  void set_list(const char* method, const std::vector<std::string>& items) {
    GVariantBuilder b;
    // Naming the type up front lets an empty list be sent as a valid empty array.
    g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
    for (const auto& s : items) g_variant_builder_add(&b, "s", s.c_str());
    g_variant_unref(control(method, g_variant_new("(as)", &b)));
  }

  Process daemon_;
  std::vector<Process> helpers_;
  std::string address_;
  GDBusConnection* bus_ = nullptr;
};

}  // namespace marrowleaf::biometric::testing
