#include "postgres_database.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace mlsync {

TEST(PostgresDatabase, NumbersPlaceholdersOutsideLiteralsQuotedNamesAndComments) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"SELECT 1", "SELECT 1"},
      {"SELECT a FROM t WHERE a = ? AND b = ?", "SELECT a FROM t WHERE a = $1 AND b = $2"},
      {"SELECT '?' , ? FROM t", "SELECT '?' , $1 FROM t"},
      {"SELECT \"odd?name\" FROM t WHERE x IN (?, ?, ?)", "SELECT \"odd?name\" FROM t WHERE x IN ($1, $2, $3)"},
      {"SELECT 'it''s ?' WHERE a = ?", "SELECT 'it''s ?' WHERE a = $1"},
      {"INSERT INTO t VALUES (?, ?) ON CONFLICT (k) DO UPDATE SET v = excluded.v",
       "INSERT INTO t VALUES ($1, $2) ON CONFLICT (k) DO UPDATE SET v = excluded.v"},
      // A quote inside a comment or another kind of literal opens nothing.
      {"SELECT a -- it's ?\nFROM t WHERE a = ?", "SELECT a -- it's ?\nFROM t WHERE a = $1"},
      {"SELECT /* it's ? /* nested ' */ ? */ a FROM t WHERE a = ?", "SELECT /* it's ? /* nested ' */ ? */ a FROM t WHERE a = $1"},
      {"SELECT E'it\\'s ?', ?", "SELECT E'it\\'s ?', $1"},
      {"SELECT $$it's ?$$, $x$ ' ? $x$, ?", "SELECT $$it's ?$$, $x$ ' ? $x$, $1"},
      {"SELECT a$b, 'cost: $5 ?' FROM t WHERE a = ? AND b = ?", "SELECT a$b, 'cost: $5 ?' FROM t WHERE a = $1 AND b = $2"},
      {"SELECT ?? FROM t", "SELECT $1$2 FROM t"},
      {"SELECT 'never closed ?", "SELECT 'never closed ?"},
      {"SELECT a FROM t -- ?", "SELECT a FROM t -- ?"},
  };
  for (const auto& [given, wanted] : cases) EXPECT_EQ(numbered_placeholders(given), wanted) << given;
}

// A database host that takes the connection and then says nothing (a hung server, a black-holing
// middlebox) must fail the connect, not hold the thread: the kernel completes the handshake on
// the listening socket and nobody ever answers the start-up message.
TEST(PostgresDatabase, ConnectingToAPortThatNeverAnswersGivesUp) {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 8), 0);
  socklen_t size = sizeof address;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
  const std::string url = "postgres://nobody@127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/none";
  const auto began = std::chrono::steady_clock::now();
  EXPECT_THROW(PostgresDatabase{url}, DbError);
  // Not a speed goal: far below the minutes an unbounded wait would take.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(60));
  ::close(listener);
}

}  // namespace mlsync
