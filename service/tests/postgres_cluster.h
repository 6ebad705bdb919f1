// A throwaway PostgreSQL cluster for tests: initdb in a temporary folder, the server on a free
// loopback port with its socket in that folder, stopped and removed again. No system service is
// touched. The server refuses to run as root, so under root it runs as `nobody`.
#pragma once

#include <string>

namespace mlsync::live {

class PostgresCluster {
 public:
  PostgresCluster();
  ~PostgresCluster();
  PostgresCluster(const PostgresCluster&) = delete;
  PostgresCluster& operator=(const PostgresCluster&) = delete;

  // A new empty database; its address for --database.
  std::string create_database();

 private:
  void stop_and_remove();

  std::string root_;
  int watch_fd_ = -1;  // closed when this process ends, however it ends
  unsigned short port_ = 0;
  int databases_ = 0;
};

// The cluster of this test process, started on first use and stopped at exit.
PostgresCluster& shared_postgres();

// True when the live suites run against PostgreSQL (ML_SYNC_BACKEND=postgres).
bool postgres_backend();

}  // namespace mlsync::live
