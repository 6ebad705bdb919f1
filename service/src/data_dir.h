// The service's data folder: the signing secret, the public client key, the custody key and
// the database.
#pragma once

#include <string>

namespace mlsync {

struct DataDir {
  std::string jwt_secret;
  std::string anon_key;
  std::string custody_key;  // 32 bytes: seals the custodial phrases
  std::string database_path;
};

// Creates the folder (0700) and, on first use, the secret and key files (0600).
DataDir open_data_dir(const std::string& path);

}  // namespace mlsync
