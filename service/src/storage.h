// The object store under /storage/v1: the bucket "encrypted-images", one object per blob,
// named "<account key>/<blob id>". Objects are never overwritten.
#pragma once

#include "config.h"
#include "database.h"
#include "http_types.h"
#include "rest_engine.h"
#include "time_util.h"

#include <functional>
#include <string>

namespace mlsync {

constexpr const char* kImageBucket = "encrypted-images";

class Storage {
 public:
  Storage(Database& db, Clock& clock, ServiceConfig& config) : db_(db), clock_(clock), config_(config) {}

  void create_schema();
  void clear_all();
  // Uploads and removals ask it first: true refuses the caller's writes (a revoked device's session).
  void set_write_refusal(std::function<bool(const Caller& caller)> refused) { write_refused_ = std::move(refused); }
  // sub_path is the path after "/storage/v1".
  Response handle(const Request& req, const std::string& sub_path, const Caller& caller);
  // What handle() would refuse from the request line and headers alone (throws ApiError), so an
  // upload it refuses is answered before its bytes are read.
  void admit(const Request& head, const std::string& sub_path, const Caller& caller);
  // Asked inside an upload's transaction with the owner and the object's size: a message refuses
  // the upload (the account's storage limits), nullopt lets it through.
  void set_upload_check(std::function<std::optional<std::string>(const std::string& owner, int64_t size)> check) {
    upload_check_ = std::move(check);
  }

 private:
  Response upload(const Request& req, const std::string& name, const Caller& caller);
  void check_upload(const Request& req, const std::string& name, const Caller& caller);
  bool exists(const std::string& name);
  Response download(const std::string& name, const Caller& caller, bool head);
  Response info(const std::string& name, const Caller& caller);
  Response remove(const Request& req, const Caller& caller);
  Response list(const Request& req, const Caller& caller);

  void check_write(const Caller& caller);

  Database& db_;
  Clock& clock_;
  ServiceConfig& config_;
  std::function<bool(const Caller& caller)> write_refused_;
  std::function<std::optional<std::string>(const std::string& owner, int64_t size)> upload_check_;
};

// The file part of a multipart/form-data body (storage-js sends a Blob that way).
struct FormFile {
  std::string content_type;
  std::string bytes;
};
std::optional<FormFile> multipart_file(const std::string& content_type, const std::string& body);

}  // namespace mlsync
