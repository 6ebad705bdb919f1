#include "storage.h"

#include <gtest/gtest.h>

namespace mlsync {

TEST(Storage, TakesTheFilePartOfAForm) {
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
  EXPECT_FALSE(multipart_file("multipart/form-data", "--a\r\n\r\nx\r\n--a--"));
  EXPECT_FALSE(multipart_file("multipart/form-data; boundary=a",
                              "--a\r\nContent-Disposition: form-data; name=\"x\"\r\n\r\nv\r\n--a--\r\n"));
  EXPECT_FALSE(multipart_file("multipart/form-data; boundary=a",
                              "--a\r\nContent-Disposition: form-data; name=\"\"; filename=\"b\"\r\n\r\nunterminated"));
}

}  // namespace mlsync
