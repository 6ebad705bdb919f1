/*
 * Exercises the form parser directly and the object store through Storage::handle() on an
 * in-memory SQLite database. The store tests go through run(), which carries an offloaded upload
 * to its end, and then change the tables behind the store's back to show which reads depend on
 * which table.
 */
#include "storage.h"

#include <gtest/gtest.h>

namespace mlsync {

TEST(Storage, TakesTheFilePartOfAForm) {
  // The explicit length is needed because the data starts with a zero byte; the 24 also takes in
  // the literal's closing zero. The inner line break and dashes resemble a delimiter but lack XyZ,
  // so the parser must read past them.
  const std::string bytes("\x00\x01\r\n--not-the-boundary\xff", 24);
  std::string body = "--XyZ\r\nContent-Disposition: form-data; name=\"cacheControl\"\r\n\r\n3600\r\n"
                     "--XyZ\r\nContent-Disposition: form-data; name=\"\"; filename=\"blob\"\r\n"
                     "Content-Type: application/octet-stream\r\n\r\n" +
                     bytes + "\r\n--XyZ--\r\n";
  auto file = multipart_file("multipart/form-data; boundary=XyZ", body);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->bytes, bytes);
  EXPECT_EQ(file->content_type, "application/octet-stream");
}

TEST(Storage, RefusesFormsWithoutAFile) {
  // Three ways to end without a file: no boundary in the header, a field without a filename, and a
  // file part whose closing delimiter never comes.
  EXPECT_FALSE(multipart_file("multipart/form-data", "--a\r\n\r\nx\r\n--a--"));
  EXPECT_FALSE(multipart_file("multipart/form-data; boundary=a",
                              "--a\r\nContent-Disposition: form-data; name=\"x\"\r\n\r\nv\r\n--a--\r\n"));
  EXPECT_FALSE(multipart_file("multipart/form-data; boundary=a",
                              "--a\r\nContent-Disposition: form-data; name=\"\"; filename=\"b\"\r\n\r\nunterminated"));
}

}  // namespace mlsync

namespace mlsync {

namespace {

const std::string kOwner(64, 'a');

Caller owner() {
  Caller c;
  c.authenticated = true;
  c.user_id = "u";
  c.pubkey = kOwner;
  return c;
}

// Plays the server's part: an upload only returns work, so both steps are run here in order. The
// request stays alive until the function returns, which the work needs as it reads the body by
// reference. ApiError passes through to the test.
Response run(Storage& storage, const std::string& method, const std::string& sub, const std::string& body = "") {
  Request r;
  r.method = method;
  r.body = body;
  r.headers["content-type"] = "application/octet-stream";
  Response res = storage.handle(r, sub, owner());
  if (!res.offload) return res;
  res.offload->work();
  return res.offload->finish();
}

}  // namespace

TEST(Storage, ListsAndHeadsFromMetadataWithoutTheBytes) {
  SqliteDatabase db(":memory:");
  Clock clock;
  ServiceConfig config;
  Storage storage(db, clock, config);
  storage.create_schema();
  const std::string name = kOwner + "/00000000-0000-4000-8000-000000000001";
  const std::string bytes(70000, 'x');
  ASSERT_EQ(run(storage, "POST", "/object/encrypted-images/" + name, bytes).status, 200);
  EXPECT_EQ(run(storage, "GET", "/object/authenticated/encrypted-images/" + name).body, bytes);
  // With the bytes gone, only reads of the bytes notice.
  db.exec("DELETE FROM storage_object_bytes");
  Response head = run(storage, "HEAD", "/object/authenticated/encrypted-images/" + name);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.content_length, bytes.size());
  EXPECT_TRUE(head.body.empty());
  // The prefix ends in a slash on purpose; list() has to accept it as the account's folder.
  Response list = run(storage, "POST", "/object/list/encrypted-images", "{\"prefix\":\"" + kOwner + "/\"}");
  ASSERT_EQ(list.status, 200);
  auto listed = nlohmann::json::parse(list.body);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["metadata"]["size"], bytes.size());
  // GET joins the metadata to the bytes, so without the bytes row it finds nothing and throws.
  EXPECT_THROW(run(storage, "GET", "/object/authenticated/encrypted-images/" + name), ApiError);
}

TEST(Storage, MovesTheBytesOfAnOlderFolderOutOfTheMetadata) {
  SqliteDatabase db(":memory:");
  Clock clock;
  ServiceConfig config;
  // The earlier layout, with the bytes in a data column, has to exist before create_schema() runs;
  // its CREATE TABLE IF NOT EXISTS then leaves this table alone and the move takes place.
  db.exec(
      "CREATE TABLE storage_objects (bucket TEXT NOT NULL, name TEXT NOT NULL, owner TEXT NOT NULL, id TEXT NOT NULL, "
      "data BLOB NOT NULL, size INTEGER NOT NULL, mimetype TEXT NOT NULL, etag TEXT NOT NULL, created_at INTEGER NOT NULL, "
      "updated_at INTEGER NOT NULL, PRIMARY KEY (bucket, name))");
  const std::string name = kOwner + "/00000000-0000-4000-8000-000000000002";
  db.run("INSERT INTO storage_objects VALUES ('encrypted-images', ?, ?, 'i1', ?, 5, 'image/png', 'e', 1, 1)",
         {name, kOwner, Blob{"bytes"}});
  Storage storage(db, clock, config);
  storage.create_schema();
  EXPECT_FALSE(db.has_column("storage_objects", "data"));
  Response got = run(storage, "GET", "/object/authenticated/encrypted-images/" + name);
  EXPECT_EQ(got.body, "bytes");
  // The 5 comes from the size column, which the move must leave untouched.
  EXPECT_EQ(run(storage, "HEAD", "/object/authenticated/encrypted-images/" + name).content_length, 5u);
}

}  // namespace mlsync
