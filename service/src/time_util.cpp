/*
 * Converts between ISO 8601 text and microseconds since the Unix epoch, and hands out increasing
 * stamps. parse_timestamp checks the fields, turns the date into a day count with days_from_civil
 * and subtracts the offset; format_timestamp splits an instant into days and time of day and uses
 * civil_from_days, the inverse. Clock keeps its last stamp in an atomic, so threads share it
 * without a lock.
 */
#include "time_util.h"

#include <chrono>
#include <cstdio>

namespace mlsync {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day last. For 1970-01-01, y becomes 1969,
  // era 4, yoe 369, doy 306 and doe 135080, so 4 * 146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

// Reads exactly count digits. The length is checked first so no index passes the end, and out is
// written only on success.
bool digits(std::string_view s, size_t pos, size_t count, int& out) {
  if (pos + count > s.size()) return false;
  int v = 0;
  for (size_t i = pos; i < pos + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

unsigned days_in_month(int64_t y, unsigned m) {
  static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

}  // namespace

std::optional<int64_t> parse_timestamp(std::string_view s) {
  int year, month, day;
  if (!digits(s, 0, 4, year) || s.size() < 10 || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
      !digits(s, 8, 2, day))
    return std::nullopt;
  if (month < 1 || month > 12 || day < 1 || static_cast<unsigned>(day) > days_in_month(year, month))
    return std::nullopt;
  int hour = 0, minute = 0, second = 0;
  int64_t micros = 0;
  int64_t offset_minutes = 0;
  size_t pos = 10;
  if (pos < s.size()) {
    if (s[pos] != 'T' && s[pos] != 't' && s[pos] != ' ') return std::nullopt;
    ++pos;
    if (!digits(s, pos, 2, hour) || pos + 2 >= s.size() || s[pos + 2] != ':' || !digits(s, pos + 3, 2, minute))
      return std::nullopt;
    pos += 5;
    if (pos < s.size() && s[pos] == ':') {
      if (!digits(s, pos + 1, 2, second)) return std::nullopt;
      pos += 3;
      if (pos < s.size() && s[pos] == '.') {
        ++pos;
        size_t start = pos;
        int64_t frac = 0;
        int used = 0;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
          // Digits after the sixth are dropped, not rounded: .123456789 gives 123456. Shorter
          // fractions are padded below, so .5 gives 500000.
          if (used < 6) {
            frac = frac * 10 + (s[pos] - '0');
            ++used;
          }
          ++pos;
        }
        if (pos == start || pos - start > 9) return std::nullopt;
        while (used < 6) {
          frac *= 10;
          ++used;
        }
        micros = frac;
      }
    }
    // Second 60 is accepted, as in a leap second, and rolls over in the sum below: 23:59:60
    // becomes 00:00:00 of the next day.
    if (hour > 23 || minute > 59 || second > 60) return std::nullopt;
    if (pos < s.size()) {
      char c = s[pos];
      if ((c == 'Z' || c == 'z') && pos + 1 == s.size()) {
        pos += 1;
      } else if (c == '+' || c == '-') {
        int oh = 0, om = 0;
        if (!digits(s, pos + 1, 2, oh)) return std::nullopt;
        size_t after = pos + 3;
        if (after < s.size()) {
          if (s[after] == ':') ++after;
          if (!digits(s, after, 2, om)) return std::nullopt;
          after += 2;
        }
        if (after != s.size() || oh > 15 || om > 59) return std::nullopt;
        offset_minutes = (oh * 60 + om) * (c == '-' ? -1 : 1);
        pos = after;
      } else {
        return std::nullopt;
      }
    }
  }
  if (pos != s.size()) return std::nullopt;
  int64_t days = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  // The offset says how far local time is ahead of UTC, so it is subtracted: 01:42:15-05:30 has
  // offset_minutes -330 and becomes 07:12:15.
  int64_t secs = days * 86400 + hour * 3600 + minute * 60 + second - offset_minutes * 60;
  return secs * 1000000 + micros;
}

std::string format_timestamp(int64_t micros) {
  int64_t secs = micros / 1000000;
  int64_t frac = micros % 1000000;
  // Division truncates toward zero, so instants before 1970 borrow here and again for the days: -1
  // gives frac 999999 and secs -1, then rem 86399 and days -1, which is
  // 1969-12-31T23:59:59.999999.
  if (frac < 0) {
    frac += 1000000;
    secs -= 1;
  }
  int64_t days = secs / 86400;
  int64_t rem = secs % 86400;
  if (rem < 0) {
    rem += 86400;
    days -= 1;
  }
  int64_t y;
  unsigned m, d;
  civil_from_days(days, y, m, d);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02lld:%02lld:%02lld.%06lld+00:00", static_cast<long long>(y), m,
                d, static_cast<long long>(rem / 3600), static_cast<long long>(rem / 60 % 60),
                static_cast<long long>(rem % 60), static_cast<long long>(frac));
  return buf;
}

int64_t system_micros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

int64_t Clock::next_stamp() {
  const int64_t now_us = now();
  int64_t last = last_stamp_.load();
  int64_t next;
  do {
    // A clock that stands still or goes back still yields a later stamp: with last = 1000 and
    // now_us = 900, next is 1001. When the exchange fails, last is reloaded and next worked out
    // again, so two threads cannot get the same stamp.
    next = now_us > last ? now_us : last + 1;
  } while (!last_stamp_.compare_exchange_weak(last, next));
  return next;
}

// Raises the last stamp to micros, so next_stamp() continues above it; a lower or equal value
// changes nothing.
void Clock::observe_stamp(int64_t micros) {
  int64_t last = last_stamp_.load();
  while (micros > last && !last_stamp_.compare_exchange_weak(last, micros)) {
  }
}

}  // namespace mlsync
