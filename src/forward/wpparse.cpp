// The readers of white-pages entries: the fields of the M, B and E entries
// of the W form and the "On" lines of the FBB form. Every field comes from
// a partner: each is bounded, checked and either taken whole or the entry
// is refused; a reader never reads past the line's end.
#include "forward/whitepages.h"

#include <cstdlib>
#include <cstring>
#include "forward/bid.h"
#include "forward/hadr.h"
#include "util/callsign.h"
#include "util/strings.h"
#include "util/time.h"

namespace {

constexpr std::size_t number_max = 20;
constexpr std::size_t bid_min = 5;          // a BID has more than 4 characters
constexpr int fbb_date_len = 6;
constexpr long hops_max = 1000;

bool control(char c) { return static_cast<unsigned char>(c) < ' ' || c == 0x7f; }

// Reads one field at p: a word up to the next blank, or a text in double
// quotes that may hold blanks. The field must be followed by a blank or the
// end, and hold no '@' and no control character. A field longer than max is
// cut when cut is set, else refused. Moves p past the field and its blanks.
bool field(const char*& p, char* out, std::size_t max, bool cut = false) {
  while (*p == ' ') p++;
  const char* start = p;
  const char* end;
  if (*p == '"') {
    start = ++p;
    while (*p && *p != '"') p++;
    if (*p != '"') return false;     // no closing quote: the line was cut
    end = p++;
  } else {
    while (*p && *p != ' ') p++;
    end = p;
    if (end == start) return false;  // missing
  }
  if (*p && *p != ' ') return false;
  std::size_t n = static_cast<std::size_t>(end - start);
  for (const char* q = start; q < end; q++)
    if (*q == '@' || control(*q)) return false;
  if (n > max) {
    if (!cut) return false;
    n = max;
  }
  std::memcpy(out, start, n);
  out[n] = 0;
  while (*p == ' ') p++;
  return true;
}

// A decimal number field (an optional '-' and digits).
bool number(const char*& p, long long& value) {
  char text[number_max + 1];
  if (!field(p, text, number_max)) return false;
  const char* q = text[0] == '-' ? text + 1 : text;
  if (!*q) return false;
  for (const char* d = q; *d; d++)
    if (*d < '0' || *d > '9') return false;
  value = std::strtoll(text, nullptr, 10);
  return true;
}

bool bid_field(const char*& p, char* out) {
  if (!field(p, out, bid_length) || std::strlen(out) < bid_min) return false;
  upper_case(out);
  return true;
}

bool call_field(const char*& p, char* out) {
  if (!field(p, out, callsign_max)) return false;
  upper_case(out);
  return true;
}

bool mailbox_field(const char*& p, char* out) {
  if (!field(p, out, address_max)) return false;
  upper_case(out);
  return addrkind(out) == 1;
}

// A hop count is positive; a huge one is kept at hops_max (it is counted on).
bool hops_field(const char*& p, long& hops) {
  long long v = 0;
  if (!number(p, v) || v <= 0) return false;
  hops = static_cast<long>(v > hops_max ? hops_max : v);
  return true;
}

// Descriptive texts: "?" when empty.
void or_unknown(char* text) {
  if (!text[0]) std::strcpy(text, "?");
}

bool recent(std::time_t t) { return t > 0 && nowutc() - t <= wp_age_max; }

}  // namespace

int wpparse_m(const char* p, wpentry& e) {
  e = wpentry{};
  long long t = 0;
  if (!call_field(p, e.call) || !callvalid(e.call)) return 0;
  if (!mailbox_field(p, e.mybbs) || !bid_field(p, e.bid)) return 0;
  if (!number(p, t) || !recent(static_cast<std::time_t>(t))) return 0;
  if (!call_field(p, e.setby) || !hops_field(p, e.hops)) return 0;
  if (!field(p, e.name, sizeof e.name - 1, true) || !field(p, e.zip, sizeof e.zip - 1, true) ||
      !field(p, e.location, sizeof e.location - 1, true) || *p)
    return 0;
  e.time = static_cast<std::time_t>(t);
  if (e.name[0] == '"') e.name[0] = 0;
  or_unknown(e.name);
  or_unknown(e.zip);
  or_unknown(e.location);
  std::strcpy(e.deliveredby, "?");
  return 1;
}

int wpparse_b(const char* p, hadr_wp& b) {
  b = hadr_wp{};
  long long version = 0, t = 0;
  long hops = 0;
  if (!mailbox_field(p, b.haddr) || !number(p, version) || version == 0) return 0;
  if (!field(p, b.versiontext, sizeof b.versiontext - 1, true) || !call_field(p, b.sysop)) return 0;
  if (!field(p, b.proto, sizeof b.proto - 1) || !field(p, b.addr, sizeof b.addr - 1)) return 0;
  if (!number(p, t) || t <= 0 || !hops_field(p, hops) || *p) return 0;
  b.version = static_cast<long>(version);
  b.time = static_cast<std::time_t>(t);
  b.hops = static_cast<int>(hops);
  return 1;
}

int wpparse_e(const char* p, wperase& e) {
  e = wperase{};
  if (!field(p, e.area, address_max)) return 0;
  upper_case(e.area);
  if (!call_field(p, e.from) || !bid_field(p, e.ebid) || !bid_field(p, e.tbid)) return 0;
  if (!call_field(p, e.by) || !hops_field(p, e.hops) || !field(p, e.text, wp_text_max, true) || *p)
    return 0;
  return 1;
}

// wpparse_fbb: "On" yymmdd CALL/U "@" ADDRESS ["zip" ZIP NAME LOCATION];
// the location is the rest of the line (it may hold blanks).
int wpparse_fbb(const char* line, wpentry& e) {
  e = wpentry{};
  const char* p = line;
  char word[address_max + 2];   // one more than an address: a longer word is refused
  p = getword(p, word, 3);
  if (std::strcmp(word, "On") != 0) return 0;
  p = getword(p, word, fbb_date_len + 1);
  if (std::strlen(word) != fbb_date_len) return 0;
  std::time_t t = yymmddtime(word);
  if (!recent(t)) return 0;
  p = getword(p, word, address_max);
  char* slash = std::strchr(word, '/');
  if (!slash || !std::strstr(word, "/U")) return 0;
  *slash = 0;
  if (std::strlen(word) > static_cast<std::size_t>(callsign_max)) return 0;
  upper_case(word);
  if (!callvalid(word)) return 0;
  std::strcpy(e.call, word);
  if (p[0] != '@' || std::strlen(p) <= 3) return 0;
  p = getword(p + 1, word, address_max + 1);
  if (std::strlen(word) > static_cast<std::size_t>(address_max)) return 0;
  upper_case(word);
  if (addrkind(word) != 1) return 0;
  std::strcpy(e.mybbs, word);
  std::strcpy(e.zip, "?");
  std::strcpy(e.name, "?");
  std::strcpy(e.location, "?");
  char rest[wp_line_max + 1];
  const char* after = getword(p, rest, 3);
  if (std::strcmp(rest, "zip") == 0) {
    p = getword(after, rest, wp_line_max);
    copy_cut(e.zip, sizeof e.zip, rest);
    p = getword(p, rest, wp_line_max);
    copy_cut(e.name, sizeof e.name, rest);
    copy_cut(rest, sizeof rest, p);
    rtrim(rest);
    copy_cut(e.location, sizeof e.location, rest);
    for (char* c = e.location; *c; c++)
      if (control(*c)) *c = ' ';
    or_unknown(e.zip);
    or_unknown(e.name);
    or_unknown(e.location);
  }
  e.time = t;
  std::strcpy(e.deliveredby, "?");
  std::strcpy(e.setby, "WP");
  e.hops = 1;
  copy_cut(e.bid, sizeof e.bid, newbid());
  return 1;
}
