// The property the white-pages fuzz target checks, shared with the
// regression test that runs its corpus: reading any line as the fields of
// an M, B or E entry or as an "On" line gives either nothing or an entry
// whose callsigns, addresses and BIDs keep their rules and limits, whose
// texts hold no control character, '@' or double quote, and whose M, B and
// E lines, written again, read back to the same entry.
#pragma once
#include <cstring>
#include <string>
#include "forward/hadr.h"
#include "forward/whitepages.h"
#include "util/callsign.h"

namespace wpline_fuzz {

inline bool clean(const char* text, std::size_t size) {
  if (strnlen(text, size) == size) return false;
  for (const char* p = text; *p; p++)
    if (static_cast<unsigned char>(*p) < ' ' || *p == 0x7f || *p == '@' || *p == '"') return false;
  return true;
}

// The fields of a written line: after "XX L ", without the line feed.
inline std::string fields_of(const char* line) {
  std::string l = line;
  return l.size() > 6 ? l.substr(5, l.size() - 6) : "";
}

// An M entry (with its BID) or an "On" line (without one).
inline const char* check_m(const wpentry& e, bool with_bid) {
  if (!callvalid(e.call) || addrkind(e.mybbs) != 1) return "m call or home mailbox";
  std::size_t b = strnlen(e.bid, sizeof e.bid);
  if (with_bid ? b < 5 || b > 12 : b != 0) return "m bid length";
  for (auto f : {std::pair<const char*, std::size_t>{e.name, sizeof e.name}, {e.zip, sizeof e.zip},
                 {e.location, sizeof e.location}, {e.setby, sizeof e.setby}, {e.bid, sizeof e.bid}})
    if (!clean(f.first, f.second)) return "m field";
  if (!e.name[0] || !e.zip[0] || !e.location[0] || e.hops <= 0) return "m empty";
  return "";
}

}  // namespace wpline_fuzz

inline const char* wpline_check(const char* line) {
  using namespace wpline_fuzz;
  char out[512];
  wpentry e;
  if (wpparse_m(line, e)) {
    if (*check_m(e, true)) return check_m(e, true);
    wpline_m(e, out, sizeof out);
    wpentry again;
    if (!wpparse_m(fields_of(out).c_str(), again)) return "m line not read back";
    if (std::strcmp(again.call, e.call) || std::strcmp(again.mybbs, e.mybbs) || std::strcmp(again.bid, e.bid) ||
        again.time != e.time || std::strcmp(again.setby, e.setby) || again.hops != e.hops ||
        std::strcmp(again.name, e.name) || std::strcmp(again.zip, e.zip) || std::strcmp(again.location, e.location))
      return "m line read back differs";
  }
  hadr_wp b;
  if (wpparse_b(line, b)) {
    if (addrkind(b.haddr) != 1 || b.version == 0 || b.time <= 0 || b.hops <= 0) return "b values";
    for (auto f : {std::pair<const char*, std::size_t>{b.versiontext, sizeof b.versiontext}, {b.sysop, sizeof b.sysop},
                   {b.proto, sizeof b.proto}, {b.addr, sizeof b.addr}})
      if (!clean(f.first, f.second) || !f.first[0] || std::strchr(f.first, ' ')) return "b field";
    wpline_b(b, out, sizeof out);
    hadr_wp again;
    if (!wpparse_b(fields_of(out).c_str(), again)) return "b line not read back";
    if (std::strcmp(again.haddr, b.haddr) || again.version != b.version || std::strcmp(again.addr, b.addr) ||
        again.time != b.time || again.hops != b.hops || std::strcmp(again.versiontext, b.versiontext))
      return "b line read back differs";
  }
  wperase x;
  if (wpparse_e(line, x)) {
    for (auto f : {std::pair<const char*, std::size_t>{x.area, sizeof x.area}, {x.from, sizeof x.from},
                   {x.ebid, sizeof x.ebid}, {x.tbid, sizeof x.tbid}, {x.by, sizeof x.by}, {x.text, sizeof x.text}})
      if (!clean(f.first, f.second)) return "e field";
    if (std::strlen(x.ebid) < 5 || std::strlen(x.tbid) < 5 || x.hops <= 0) return "e values";
    wpline_e(x, out, sizeof out);
    wperase again;
    if (!wpparse_e(fields_of(out).c_str(), again)) return "e line not read back";
    if (std::strcmp(again.area, x.area) || std::strcmp(again.ebid, x.ebid) || std::strcmp(again.tbid, x.tbid) ||
        again.hops != x.hops || std::strcmp(again.text, x.text))
      return "e line read back differs";
  }
  if (wpparse_on(line, e) && *check_m(e, false)) return check_m(e, false);
  return "";
}
