/*
 * Serves uploads, downloads, listings and removals for one bucket, keeping each object as a
 * metadata row in storage_objects and a row in storage_object_bytes under the same id. handle()
 * picks the operation from method and path, and refusals are thrown as ApiError. An upload runs in
 * three steps: checks that need no body, an offloaded unpack and hash that touches no database,
 * and a closing transaction that repeats the checks whose answer may have changed. Uploads and
 * removals take the same account lock, so their checks and metadata changes do not interleave. The
 * tables must exist, through create_schema(), before a request is handled.
 */
#include "storage.h"

#include "codec.h"

#include <algorithm>

namespace mlsync {

using nlohmann::json;

namespace {

// The status is given twice, once as a number for the error and once as text in the body: 404 also
// yields "statusCode": "404".
ApiError storage_error(int status, const std::string& error, const std::string& message) {
  return ApiError(status, {{"statusCode", std::to_string(status)}, {"error", error}, {"message", message}});
}

// Every object of an account lies under its key; anything else is as good as absent.
bool owned(const std::string& name, const Caller& caller) {
  if (!caller.pubkey) return false;
  size_t slash = name.find('/');
  // With the key "ab", the name "ab/x" is owned, while "abc/x", "ab" and "ab/" are not: the whole
  // first segment has to match and something has to follow the slash.
  return slash != std::string::npos && name.substr(0, slash) == *caller.pubkey && slash + 1 < name.size();
}

// "pubkey/uuid": two segments, no dot-segments, nothing odd.
bool valid_name(const std::string& name) {
  if (name.empty() || name.size() > 512) return false;
  size_t slash = name.find('/');
  // "ab/c.png" passes and "ab/c/d" fails on its second slash. "ab/" passes here as well; owned()
  // is what refuses it.
  if (slash == std::string::npos || name.find('/', slash + 1) != std::string::npos) return false;
  // isalnum is undefined for negative values, which a plain char can hold for bytes above 0x7f,
  // hence the cast.
  for (char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '/' || c == '.')) return false;
  return name.find("..") == std::string::npos;
}

// Reads the row by position, and std::get throws if a column comes back as another type, so the
// column list, the schema and these casts have to agree. With full_name "ab/x" is shown whole, as
// info() and remove() need it; list() passes false and shows "x", since its caller already named
// the folder.
json object_json(const std::vector<Value>& r, bool full_name) {
  // r: name, id, size, mimetype, created_at, updated_at, etag
  std::string name = std::get<std::string>(r[0]);
  std::string shown = full_name ? name : name.substr(name.find('/') + 1);
  std::string created = format_timestamp(std::get<int64_t>(r[4]));
  std::string updated = format_timestamp(std::get<int64_t>(r[5]));
  int64_t size = std::get<int64_t>(r[2]);
  return {{"name", shown},
          {"id", std::get<std::string>(r[1])},
          {"created_at", created},
          {"updated_at", updated},
          {"last_accessed_at", updated},
          {"metadata",
           {{"size", size},
            {"mimetype", std::get<std::string>(r[3])},
            {"eTag", "\"" + std::get<std::string>(r[6]) + "\""},
            {"cacheControl", "max-age=3600"},
            {"lastModified", updated},
            {"contentLength", size},
            {"httpStatusCode", 200}}}};
}

// The order is a contract: object_json() reads these columns by index, and remove() takes the id
// from index 1 to find the bytes row.
constexpr const char* kObjectColumns = "name, id, size, mimetype, created_at, updated_at, etag";

// A media type is echoed back in headers and listings: printable ASCII of a sane length only.
bool valid_mimetype(const std::string& type) {
  // An empty type passes, and upload() later puts application/octet-stream in its place. CR and LF
  // lie below 0x20, so no accepted type can break a header line.
  return type.size() <= 255 && std::all_of(type.begin(), type.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

// The object name under the bucket in `rest` ("/encrypted-images/<name>").
std::optional<std::string> object_name(const std::string& rest) {
  const std::string bucket_prefix = std::string("/") + kImageBucket + "/";
  // The prefix ends in a slash, so "/encrypted-images" alone gives nullopt, while
  // "/encrypted-images/" gives an empty name, which valid_name() and owned() both reject.
  if (!rest.starts_with(bucket_prefix)) return std::nullopt;
  return rest.substr(bucket_prefix.size());
}

// The object a POST or PUT on /object/[authenticated/]<bucket>/<name> uploads; nullopt for other calls.
std::optional<std::string> upload_name(const Request& req, const std::string& sub) {
  if (req.method != "POST" && req.method != "PUT") return std::nullopt;
  if (!sub.starts_with("/object/") || sub.starts_with("/object/list/") || sub.starts_with("/object/info/"))
    return std::nullopt;
  // Seven of the eight characters of "/object/" are cut, and below 14 of the 15 of
  // "/authenticated/", so that rest keeps the leading slash object_name() matches on.
  std::string rest = sub.substr(7);
  if (rest.starts_with("/authenticated/")) rest = rest.substr(14);
  return object_name(rest);
}

// A caller without an account claim sees no bucket at all.
void require_account(const Caller& caller) {
  // handle() and admit() call this before anything else, which is what lets the later code
  // dereference caller.pubkey without a test.
  if (!caller.authenticated || !caller.pubkey) throw storage_error(400, "not_found", "Bucket not found");
}

// Carries the result of an upload's offloaded work to its closing transaction; both lambdas hold
// it through one shared_ptr, so it lives until the later of them is gone.
struct UploadedObject {
  std::string bytes;
  std::string mimetype;
  std::string etag;
};

}  // namespace

// Walks the parts from delimiter to delimiter and returns the first whose headers hold a filename,
// whatever its field name. Returns nullopt when the header names no boundary, when a part is cut
// short or malformed, or when the closing delimiter comes before a file was found.
std::optional<FormFile> multipart_file(const std::string& content_type, const std::string& body) {
  size_t b = content_type.find("boundary=");
  if (b == std::string::npos) return std::nullopt;
  std::string boundary = content_type.substr(b + 9);
  // Parameters after the boundary are dropped first, then the quotes: boundary="XyZ"; charset=x
  // ends up as XyZ.
  if (size_t semi = boundary.find(';'); semi != std::string::npos) boundary.resize(semi);
  if (boundary.size() >= 2 && boundary.front() == '"') boundary = boundary.substr(1, boundary.size() - 2);
  if (boundary.empty()) return std::nullopt;
  const std::string delim = "--" + boundary;
  size_t pos = body.find(delim);
  while (pos != std::string::npos) {
    size_t start = pos + delim.size();
    // Two dashes straight after a delimiter mark the end of the form; a line break means another
    // part follows.
    if (body.compare(start, 2, "--") == 0) break;
    if (body.compare(start, 2, "\r\n") != 0) return std::nullopt;
    start += 2;
    size_t header_end = body.find("\r\n\r\n", start);
    if (header_end == std::string::npos) return std::nullopt;
    std::string headers = body.substr(start, header_end - start);
    size_t data_start = header_end + 4;
    // The line break before a delimiter belongs to the delimiter, not to the data, so it is part
    // of the search and stays out of the file's bytes.
    size_t next = body.find("\r\n" + delim, data_start);
    if (next == std::string::npos) return std::nullopt;
    // Header names may come in any case, so the search runs on a lowered copy. Lowering byte by
    // byte keeps the length, so an offset found in the copy is also right in headers, where the
    // value keeps its own case.
    std::string lower = headers;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower.find("filename=") != std::string::npos) {
      FormFile f;
      f.bytes = body.substr(data_start, next - data_start);
      size_t ct = lower.find("content-type:");
      if (ct != std::string::npos) {
        size_t end = headers.find("\r\n", ct);
        f.content_type = headers.substr(ct + 13, end == std::string::npos ? std::string::npos : end - ct - 13);
        // For "Content-Type: image/png" the 13 characters up to the colon are skipped and the
        // space goes here. If the value is blank, find_first_not_of gives npos and the erase
        // leaves an empty string.
        f.content_type.erase(0, f.content_type.find_first_not_of(' '));
      }
      return f;
    }
    // Skips the line break only, which puts pos back on the delimiter, as the top of the loop
    // expects.
    pos = next + 2;
  }
  return std::nullopt;
}

// The bytes live apart from the metadata, so listings and HEAD never read them.
void Storage::create_schema() {
  db_.exec(
      "CREATE TABLE IF NOT EXISTS storage_objects (bucket TEXT NOT NULL, name TEXT NOT NULL, owner TEXT NOT NULL, "
      "id TEXT NOT NULL, size BIGINT NOT NULL, mimetype TEXT NOT NULL, etag TEXT NOT NULL, "
      "created_at BIGINT NOT NULL, updated_at BIGINT NOT NULL, PRIMARY KEY (bucket, name))");
  // The quota reads an account's objects inside every note write.
  db_.exec("CREATE INDEX IF NOT EXISTS storage_objects_owner ON storage_objects (bucket, owner)");
  // Bytes are rows beside their metadata, not files: one upload is one transaction, and every
  // service process on a shared database reads what another stored.
  db_.exec("CREATE TABLE IF NOT EXISTS storage_object_bytes (id TEXT PRIMARY KEY, data " + db_.bytes_type() + " NOT NULL)");
  // A run that stopped between the copy and the drop can be repeated, because rows already copied
  // are passed over. SQLite needs the WHERE true: without it the parser may take ON CONFLICT for
  // the ON of a join.
  if (db_.has_column("storage_objects", "data")) {
    // Folders from before kept the bytes in the metadata rows.
    db_.exec("INSERT INTO storage_object_bytes (id, data) SELECT id, data FROM storage_objects WHERE true "
             "ON CONFLICT DO NOTHING");
    // Comes after the copy, since the drop destroys the old bytes. Once the column is gone, later
    // starts skip this whole block.
    db_.exec("ALTER TABLE storage_objects DROP COLUMN data");
  }
}

// No foreign key ties the two tables, so each has to be emptied on its own.
void Storage::clear_all() {
  db_.exec("DELETE FROM storage_objects");
  db_.exec("DELETE FROM storage_object_bytes");
}

// Tries uploads first, then the list and info paths, the bulk removal, and last the plain object
// path. An unknown bucket is answered 400 "Bucket not found"; a known object path with a method
// that has no branch, such as DELETE on a single object, falls through to the final 404.
Response Storage::handle(const Request& req, const std::string& sub, const Caller& caller) {
  const std::string bucket_prefix = std::string("/") + kImageBucket;
  require_account(caller);
  if (auto name = upload_name(req, sub)) return upload(req, *name, caller);
  if (sub.starts_with("/object/list/")) {
    if (sub != "/object/list" + bucket_prefix) throw storage_error(400, "not_found", "Bucket not found");
    if (req.method != "POST") throw storage_error(405, "method_not_allowed", "Method not allowed");
    return list(req, caller);
  }
  if (sub.starts_with("/object/info/")) {
    std::string rest = sub.substr(12);
    if (rest.starts_with("/authenticated/")) rest = rest.substr(14);
    auto name = object_name(rest);
    if (!name) throw storage_error(400, "not_found", "Bucket not found");
    return info(*name, caller);
  }
  // This path has no name after the bucket, so it has to be matched before the general "/object/"
  // branch, which would answer "Bucket not found".
  if (sub == "/object" + bucket_prefix && req.method == "DELETE") return remove(req, caller);
  if (sub.starts_with("/object/")) {
    std::string rest = sub.substr(7);
    if (rest.starts_with("/authenticated/")) rest = rest.substr(14);
    auto name = object_name(rest);
    if (!name) throw storage_error(400, "not_found", "Bucket not found");
    if (req.method == "GET" || req.method == "HEAD") return download(*name, caller, req.method == "HEAD");
  }
  throw storage_error(404, "not_found", "Not found");
}

// Runs the same check_upload() that upload() starts with, so an early answer and a late one agree.
// Calls other than uploads only have their account claim checked here.
void Storage::admit(const Request& head, const std::string& sub, const Caller& caller) {
  require_account(caller);
  if (auto name = upload_name(head, sub)) check_upload(head, *name, caller);
}

bool Storage::exists(const std::string& name) {
  return !db_.query("SELECT 1 FROM storage_objects WHERE bucket = ? AND name = ?", {kImageBucket, name}).empty();
}

// With no refusal callback set, every caller passes.
void Storage::check_write(const Caller& caller) {
  if (write_refused_ && write_refused_(caller))
    throw storage_error(403, "Unauthorized", "new row violates row-level security policy");
}

// Uses only the name, the caller, the headers and the database, never the body, because admit()
// calls it before the body is read. For a form, the content type tested is that of the form; the
// file's own is tested after unpacking.
void Storage::check_upload(const Request& req, const std::string& name, const Caller& caller) {
  if (!valid_name(name)) throw storage_error(400, "invalid_key", "Invalid key: " + name);
  if (!owned(name, caller))
    throw storage_error(403, "Unauthorized", "new row violates row-level security policy");
  check_write(caller);
  if (!valid_mimetype(req.header("content-type")))
    throw storage_error(400, "invalid_mime_type", "Invalid Content-Type header");
  // PUT is refused here just like POST: neither replaces an existing object. The answer is
  // provisional, since another upload may take the name before this one commits.
  if (exists(name)) throw storage_error(409, "Duplicate", "The resource already exists");
}

// Returns an answer whose work is still to be done: the first lambda unpacks, measures and hashes,
// the second stores. The first holds req by reference, so the request has to outlive it; the
// second has its own copies of all it needs from the call.
Response Storage::upload(const Request& req, const std::string& name, const Caller& caller) {
  check_upload(req, name, caller);
  std::string content_type = req.header("content-type");
  // Taking the file out of a form and hashing up to the object limit is slow work.
  auto object = std::make_shared<UploadedObject>();
  // Copied by value so that the offloaded work does not read the shared settings.
  size_t max_bytes = config_.max_object_bytes;
  return offloaded(
      [&req, content_type, object, max_bytes] {
        object->mimetype = content_type.empty() ? "application/octet-stream" : content_type;
        if (content_type.starts_with("multipart/form-data")) {
          auto file = multipart_file(content_type, req.body);
          if (!file) throw storage_error(400, "invalid_body", "The upload holds no file");
          if (!valid_mimetype(file->content_type))
            throw storage_error(400, "invalid_mime_type", "Invalid Content-Type of the file");
          object->bytes = std::move(file->bytes);
          object->mimetype = file->content_type.empty() ? "application/octet-stream" : file->content_type;
        } else {
          object->bytes = req.body;
        }
        // Measured after unpacking, so a form's headers and delimiters do not count towards the
        // limit.
        if (object->bytes.size() > max_bytes)
          throw storage_error(413, "Payload too large", "The object exceeded the maximum allowed size");
        // Half of the 64 hex digits of the SHA-256, so equal bytes give equal etags.
        object->etag = sha256_hex(object->bytes).substr(0, 32);
      },
      [this, name, caller, owner = *caller.pubkey, object] {
        const std::string id = new_uuid();
        // Taken before the bytes are moved into the row below; after the move the string's length
        // can no longer be relied on.
        const auto size = static_cast<int64_t>(object->bytes.size());
        std::vector<Value> bytes_row;
        bytes_row.emplace_back(id);
        bytes_row.emplace_back(Blob{std::move(object->bytes)});
        // Each throw below leaves without reaching commit(), so the bytes row already sent is
        // rolled back with the rest.
        Transaction tx(db_);
        // The bytes go first, before the account's lock: a row under a new id that nothing names
        // until the metadata below, and gone with a rollback. Taking long to reach the database,
        // they hold up none of the account's other writers; and sent with the transaction's
        // BEGIN, they arrive while PostgreSQL is still reading that one pipeline, which it never
        // counts as idle in the transaction (sent between statements, a slow transfer of the
        // object limit would end the session).
        db_.later("INSERT INTO storage_object_bytes (id, data) VALUES (?, ?)", bytes_row);
        bytes_row.clear();
        db_.lock_key(account_lock(owner));
        // Checked again under the lock: the device may have been revoked while the body came in.
        check_write(caller);
        // Two uploads of one name can both pass the first check. The account lock lets one finish
        // first, and the other then gets this 409 instead of a primary key error.
        if (exists(name)) throw storage_error(409, "Duplicate", "The resource already exists");
        if (upload_check_) {
          if (auto refusal = upload_check_(owner, size)) throw storage_error(403, *refusal, *refusal);
        }
        int64_t now = clock_.now();
        db_.run(
            "INSERT INTO storage_objects (bucket, name, owner, id, size, mimetype, etag, created_at, updated_at) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {kImageBucket, name, owner, id, size, object->mimetype, object->etag, now, now});
        tx.commit();
        return json_response(200, {{"Key", std::string(kImageBucket) + "/" + name}, {"Id", id}});
      });
}

// A name outside the caller's folder runs no query and ends in the same 404 as a missing object,
// so the answer does not tell the two apart. Both queries put the etag in column 1; column 0 is
// the size for HEAD and the bytes for GET.
Response Storage::download(const std::string& name, const Caller& caller, bool head) {
  std::vector<std::vector<Value>> rows;
  if (owned(name, caller) && head)
    rows = db_.query("SELECT size, etag FROM storage_objects WHERE bucket = ? AND name = ?",
                     {kImageBucket, name});
  else if (owned(name, caller))
    rows = db_.query(
        "SELECT b.data, o.etag FROM storage_objects o JOIN storage_object_bytes b ON b.id = o.id "
        "WHERE o.bucket = ? AND o.name = ?",
        {kImageBucket, name});
  if (rows.empty()) throw storage_error(404, "not_found", "Object not found");
  Response r;
  r.status = 200;
  // HEAD reports the stored size as the length and leaves the body empty.
  if (head) r.content_length = static_cast<uint64_t>(std::get<int64_t>(rows[0][0]));
  else r.body = std::get<std::string>(rows[0][0]);
  // Objects are ciphertext: whatever media type the uploader named, a browser shown one must
  // never render it or guess at it.
  r.set_header("Content-Type", "application/octet-stream");
  r.set_header("X-Content-Type-Options", "nosniff");
  r.set_header("Content-Disposition", "attachment");
  r.set_header("ETag", "\"" + std::get<std::string>(rows[0][1]) + "\"");
  r.set_header("Cache-Control", "private, max-age=3600");
  return r;
}

Response Storage::info(const std::string& name, const Caller& caller) {
  auto rows = owned(name, caller) ? db_.query(std::string("SELECT ") + kObjectColumns +
                                                  " FROM storage_objects WHERE bucket = ? AND name = ?",
                                              {kImageBucket, name})
                                  : std::vector<std::vector<Value>>{};
  if (rows.empty()) throw storage_error(404, "not_found", "Object not found");
  json o = object_json(rows[0], true);
  return json_response(200, {{"id", o["id"]},
                             {"name", o["name"]},
                             {"bucket_id", kImageBucket},
                             {"size", o["metadata"]["size"]},
                             {"content_type", o["metadata"]["mimetype"]},
                             {"etag", o["metadata"]["eTag"]},
                             {"cache_control", "max-age=3600"},
                             {"metadata", o["metadata"]},
                             {"created_at", o["created_at"]},
                             {"updated_at", o["updated_at"]},
                             {"last_modified", o["updated_at"]}});
}

// Treats each entry of "prefixes" as a full object name, not as a prefix. All removals share one
// transaction, and the reply lists only what was really deleted.
Response Storage::remove(const Request& req, const Caller& caller) {
  json body = parse_json(req.body);
  if (!body.is_object() || !body.contains("prefixes") || !body["prefixes"].is_array())
    throw storage_error(400, "invalid_body", "prefixes must be a list of object names");
  json removed = json::array();
  Transaction tx(db_);
  db_.lock_key(account_lock(*caller.pubkey));
  check_write(caller);
  for (const auto& p : body["prefixes"]) {
    // Entries that are not text, not the caller's or not found are skipped without an error. A
    // name given twice is reported once, since the second lookup no longer finds its row.
    if (!p.is_string() || !owned(p.get<std::string>(), caller)) continue;
    auto rows = db_.query(std::string("SELECT ") + kObjectColumns + " FROM storage_objects WHERE bucket = ? AND name = ?",
                          {kImageBucket, p.get<std::string>()});
    if (rows.empty()) continue;
    db_.run("DELETE FROM storage_objects WHERE bucket = ? AND name = ?", {kImageBucket, p.get<std::string>()});
    // The id comes from the row read before the delete; without this step the bytes would stay
    // behind with nothing naming them.
    db_.run("DELETE FROM storage_object_bytes WHERE id = ?", {rows[0][1]});
    json o = object_json(rows[0], true);
    o["bucket_id"] = kImageBucket;
    removed.push_back(o);
  }
  tx.commit();
  return json_response(200, removed);
}

// Pages through the caller's folder by name, 100 entries unless the body says otherwise. Of sortBy
// only the direction is read. A missing prefix, another account's or a deeper one gives an empty
// list, not an error.
Response Storage::list(const Request& req, const Caller& caller) {
  json body = parse_json(req.body);
  if (!body.is_object()) throw storage_error(400, "invalid_body", "Invalid list request");
  std::string prefix = body.value("prefix", "");
  // Both "ab" and "ab/" name the folder; one trailing slash is dropped so that the comparison
  // below accepts either.
  if (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  int64_t limit = body.contains("limit") && body["limit"].is_number_integer() ? body["limit"].get<int64_t>() : 100;
  int64_t offset = body.contains("offset") && body["offset"].is_number_integer() ? body["offset"].get<int64_t>() : 0;
  bool desc = body.contains("sortBy") && body["sortBy"].is_object() && body["sortBy"].value("order", "asc") == "desc";
  json out = json::array();
  // Only the caller's own folder has objects to list.
  if (prefix != *caller.pubkey) return json_response(200, out);
  // Negative numbers are raised to 0, because SQLite reads a negative LIMIT as no limit and
  // PostgreSQL rejects it.
  auto rows = db_.query(std::string("SELECT ") + kObjectColumns + " FROM storage_objects WHERE bucket = ? AND owner = ? " +
                            (desc ? "ORDER BY name DESC" : "ORDER BY name ASC") + " LIMIT ? OFFSET ?",
                        {kImageBucket, *caller.pubkey, std::max<int64_t>(limit, 0), std::max<int64_t>(offset, 0)});
  for (const auto& r : rows) out.push_back(object_json(r, false));
  return json_response(200, out);
}

}  // namespace mlsync
