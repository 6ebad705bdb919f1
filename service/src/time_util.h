// Instants as microseconds since the Unix epoch, and their ISO 8601 text forms.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mlsync {

// Parses "YYYY-MM-DD[T| ]HH:MM[:SS[.fraction]][Z|+HH[:MM]|-HH[:MM]]" (or a bare date) as an
// instant; a time without an offset is read as UTC.
std::optional<int64_t> parse_timestamp(std::string_view text);

// "YYYY-MM-DDTHH:MM:SS.ffffff+00:00": exact to the microsecond, so it round-trips in cursors.
std::string format_timestamp(int64_t micros);

int64_t system_micros();

// The service clock, read by every request thread. Tests may shift it; service stamps are
// strictly increasing regardless.
class Clock {
 public:
  int64_t now() const { return system_micros() + offset_.load(std::memory_order_relaxed); }
  void set_offset(int64_t micros) { offset_ = micros; }
  int64_t offset() const { return offset_; }

  // A stamp later than every stamp handed out before (commit order = stamp order).
  int64_t next_stamp();
  void observe_stamp(int64_t micros);

 private:
  std::atomic<int64_t> offset_{0};
  std::atomic<int64_t> last_stamp_{0};
};

}  // namespace mlsync
