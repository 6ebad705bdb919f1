/*
 * Starts a private PostgreSQL server for a test process and takes it down again. The constructor
 * makes a folder, runs initdb, starts the server and forks a watcher; databases are then created
 * on demand through the server's socket. Every tool goes through one fork-and-wait helper, which
 * turns a failed exit into an exception. The folder path is the shared state: data, logs and
 * socket all sit under it, so removing it clears everything.
 */
#include "postgres_cluster.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace mlsync::live {

namespace {

const std::string kBin = std::string(ML_POSTGRES_BIN) + "/";

// Runs a program to its end with stdout and stderr in `log`; throws unless it exits 0. Under root
// the server's tools run as nobody (they refuse root).
void run_program(std::vector<std::string> argv, const std::string& log, const std::string& cwd) {
  if (::geteuid() == 0) argv.insert(argv.begin(), {"runuser", "-u", "nobody", "--"});
  pid_t pid = ::fork();
  if (pid == 0) {
    // Opened before runuser switches user, so the tool writes through inherited descriptors;
    // append mode keeps the output of earlier tools.
    FILE* out = std::fopen(log.c_str(), "a");
    if (out) {
      ::dup2(fileno(out), STDOUT_FILENO);
      ::dup2(fileno(out), STDERR_FILENO);
    }
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Under root the tool's name is at index 4, after runuser, -u, nobody and --. The child's own
  // 126 and 127 exits land here too.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error(argv[argv[0] == "runuser" ? 4 : 0] + " failed; its log: " + log);
}

// Binds with port 0 so that the kernel picks a port, reads it back and releases it. Nothing
// reserves the port afterwards.
unsigned short free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(fd);
    throw std::runtime_error("no free loopback port");
  }
  ::close(fd);
  return ntohs(a.sin_port);
}

}  // namespace

PostgresCluster::PostgresCluster() {
  std::string pattern = (std::filesystem::temp_directory_path() / "ml-postgres-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
  root_ = pattern;
  // mkdtemp makes the folder accessible to its owner alone, so nobody must own it before initdb
  // runs.
  if (::geteuid() == 0) {
    passwd* nobody = ::getpwnam("nobody");
    if (!nobody || ::chown(root_.c_str(), nobody->pw_uid, nobody->pw_gid) != 0)
      throw std::runtime_error("cannot hand " + root_ + " to nobody");
  }
  const std::string log = root_ + "/tools.log";
  run_program({kBin + "initdb", "-D", root_ + "/data", "-U", "postgres", "--auth=trust", "-E", "UTF8", "--no-locale",
               "--no-sync"},
              log, root_);
  // Another process may take the port between the probe and the start: then try another.
  for (int attempt = 0;; ++attempt) {
    port_ = free_port();
    try {
      run_program({kBin + "pg_ctl", "-D", root_ + "/data", "-l", root_ + "/server.log", "-w", "-t", "60", "-o",
                   "-c listen_addresses=127.0.0.1 -c unix_socket_directories=" + root_ + " -p " + std::to_string(port_) +
                       " -c fsync=off -c max_connections=200",
                   "start"},
                  log, root_);
      break;
    } catch (const std::exception&) {
      // Any failed start is retried, up to five tries (attempts 0 to 4); the last error reaches
      // the caller.
      if (attempt == 4) throw;
    }
  }
  // A test process that dies without its destructors (a crash, a ctest timeout) closes this
  // pipe all the same: then a watcher stops the server and removes the folder.
  int watch[2];
  // Close-on-exec keeps tools run later from holding the write end open, which would hide this
  // process's death from the watcher.
  if (::pipe2(watch, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (::fork() == 0) {
    ::close(watch[1]);
    char byte;
    while (::read(watch[0], &byte, 1) > 0) {
    }
    stop_and_remove();
    ::_exit(0);
  }
  ::close(watch[0]);
  watch_fd_ = watch[1];
}

// May run twice: after a normal destructor the watcher wakes and repeats it, finding the folder
// gone. Errors are swallowed for that reason.
void PostgresCluster::stop_and_remove() {
  try {
    run_program({kBin + "pg_ctl", "-D", root_ + "/data", "-m", "immediate", "-w", "stop"}, root_ + "/tools.log", root_);
  } catch (...) {
  }
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

PostgresCluster::~PostgresCluster() {
  stop_and_remove();
  ::close(watch_fd_);
}

std::string PostgresCluster::create_database() {
  std::string name = "sync" + std::to_string(++databases_);
  run_program({kBin + "createdb", "-h", root_, "-p", std::to_string(port_), "-U", "postgres", name}, root_ + "/tools.log",
              root_);
  // The host is the socket folder, and the port selects the socket file within it. The first
  // database is sync1.
  return "postgres://postgres@/" + name + "?host=" + root_ + "&port=" + std::to_string(port_);
}

PostgresCluster& shared_postgres() {
  static PostgresCluster cluster;
  return cluster;
}

bool postgres_backend() {
  const char* backend = std::getenv("ML_SYNC_BACKEND");
  return backend && std::string(backend) == "postgres";
}

}  // namespace mlsync::live
