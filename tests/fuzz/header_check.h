// The property the header-line fuzz target checks, shared with the
// regression test that runs its corpus: parsing any line as a stored header
// line, a SEND line or TRANSFER words leaves every text of the mail header
// terminated inside its field, the flags printable and the numbers in their
// ranges. Runs on a session of its own.
#pragma once
#include <cstring>
#include "kernel/session.h"
#include "kernel/task.h"
#include "store/header.h"

inline const char* header_check(const char* line) {
  static session_t session;
  session_t* saved = current_session;
  current_session = &session;
  const char* fault = "";
  for (int mode : {parse_stored, parse_send, parse_words}) {
    session.sendmode = mode == parse_send ? 1 : 0;
    std::strcpy(session.call, "DB0ABC");
    mbsend_parse(line, mode);
    const mailheader_t& h = session.mail;
    struct {
      const char* text;
      std::size_t size;
    } fields[] = {{h.to, sizeof h.to},       {h.toboard, sizeof h.toboard}, {h.from, sizeof h.from},
                  {h.fwdfrom, sizeof h.fwdfrom}, {h.at, sizeof h.at},     {h.bid, sizeof h.bid},
                  {h.subject, sizeof h.subject}, {h.flags, sizeof h.flags}};
    for (const auto& f : fields)
      if (strnlen(f.text, f.size) == f.size) fault = "text not terminated";
    for (int i = 0; i < fl_named; i++)
      if (static_cast<unsigned char>(h.flags[i]) < '!') fault = "flag not printable";
    if (h.ltrequest < 0 || h.ltrequest > 999 || h.size < 0 || h.lines < 0 || h.binoffset < 0)
      fault = "number out of range";
    if (*fault) break;
  }
  current_session = saved;
  return fault;
}
