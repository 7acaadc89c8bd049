/*
 * Converts Time values to and from RFC 3339 text and reads the clock. formatTime writes the
 * wall-clock time in the record's own offset, adding a fraction only when it is non-zero and "Z"
 * for a zero offset. parseTime accepts that form back and turns the written local time into UTC by
 * subtracting the offset, so a parsed and reformatted value keeps its zone.
 */
#include <cstdio>

#include "domain/json.hpp"
#include "platform/clock.hpp"

namespace tavrik::domain {

using namespace std::chrono;

Time Time::nowLocal() {
  Time t = nowUTC();
  t.offset = platform::localUtcOffset(t.utc);
  return t;
}

Time Time::nowUTC() {
  auto now = system_clock::now();
  Time t;
  // Flooring rather than truncating keeps fraction non-negative, within 0 to 999'999'999.
  t.utc = floor<seconds>(now);
  t.fraction = duration_cast<nanoseconds>(now - t.utc);
  return t;
}

std::string formatTime(const Time& t) {
  auto local = t.utc + t.offset;  // wall-clock time in the record's zone
  auto day = floor<days>(local);
  year_month_day ymd{day};
  hh_mm_ss<seconds> hms{local - day};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02ld:%02ld:%02ld", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<long>(hms.hours().count()), static_cast<long>(hms.minutes().count()),
                static_cast<long>(hms.seconds().count()));
  std::string out = buf;
  long long frac = t.fraction.count();
  if (frac != 0) {
    char f[16];
    // Nine digits, then trailing zeros dropped: 500'000'000 is written ".5" and 120'000 is written
    // ".00012".
    std::snprintf(f, sizeof f, "%09lld", frac);
    std::string digits = f;
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    out += "." + digits;
  }
  long long off = t.offset.count();
  if (off == 0) return out + "Z";
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  // Only hours and minutes are written: an offset of -5400 s gives "-01:30".
  std::snprintf(buf, sizeof buf, "%c%02lld:%02lld", sign, off / 3600, (off % 3600) / 60);
  return out + buf;
}

namespace {

bool digitsAt(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

Result<Time> parseTime(std::string_view s) {
  auto bad = [&] { return fail("parsing time \"" + std::string(s) + "\": not RFC 3339"); };
  int Y, M, D, h, m, sec;
  // The length check comes after the year so that s[4] to s[18] are in range: 19 characters of
  // date and time, plus at least one for the zone.
  if (!digitsAt(s, 0, 4, Y) || s.size() < 20 || s[4] != '-' || !digitsAt(s, 5, 2, M) ||
      s[7] != '-' || !digitsAt(s, 8, 2, D) || (s[10] != 'T' && s[10] != 't') ||
      !digitsAt(s, 11, 2, h) || s[13] != ':' || !digitsAt(s, 14, 2, m) || s[16] != ':' ||
      !digitsAt(s, 17, 2, sec))
    return bad();
  year_month_day ymd{year{Y}, month{static_cast<unsigned>(M)}, day{static_cast<unsigned>(D)}};
  // ok() rejects dates such as month 2 day 30; a leap second (60) is refused.
  if (!ymd.ok() || h > 23 || m > 59 || sec > 59) return bad();
  size_t pos = 19;
  long long nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t start = pos;
    long long scale = 100000000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Digits past the ninth are consumed but add nothing once scale reaches 0; ".5" gives
      // 500'000'000.
      if (scale > 0) nanos += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return bad();
  }
  Time t;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z') && pos + 1 == s.size()) {
    t.offset = seconds(0);
  } else if (pos + 6 == s.size() && (s[pos] == '+' || s[pos] == '-') && s[pos + 3] == ':') {
    int oh, om;
    if (!digitsAt(s, pos + 1, 2, oh) || !digitsAt(s, pos + 4, 2, om) || oh > 23 || om > 59)
      return bad();
    long long off = oh * 3600LL + om * 60LL;
    t.offset = seconds(s[pos] == '-' ? -off : off);
  } else {
    return bad();
  }
  // "2024-01-01T02:00:00+02:00" gives utc at midnight with offset +7200 s.
  t.utc = sys_days{ymd} + hours{h} + minutes{m} + seconds{sec} - t.offset;
  t.fraction = nanoseconds{nanos};
  return t;
}

}  // namespace tavrik::domain
