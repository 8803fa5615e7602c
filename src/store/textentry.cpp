// Text entry (writetext): the input read piece by piece, the abort and the
// end markers of each way a mail arrives, the content marks (7PLUS blocks
// with their line check, 7PLUS info and text blocks, HTML), binary parts
// (received "#BIN#" lines and the sysop's ".attach"), the routing header of
// forwarded mail (loop check, hierarchical addresses, the requested
// lifetime, the sender and addressee lines checked against the header, with
// the log swap.vrn) and the R: lines a user's store-and-forward drops.
#include "store/textentry.h"

#include <strings.h>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include "config/messages.h"
#include "kernel/files.h"
#include "kernel/params.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "link/terminal.h"
#include "store/header.h"
#include "store/hooks.h"
#include "store/intake.h"
#include "store/mailfile.h"
#include "store/store_int.h"
#include "util/callsign.h"
#include "util/files.h"
#include "util/strings.h"

namespace {

constexpr char ctrl_x = 24, ctrl_z = 26;
constexpr int attach_name_max = 80;
constexpr int attach_path_shown = 160;    // printed paths stay inside one putf
constexpr int go7_line = 70;              // " go_7+. " header line with its line feed
constexpr int line7_min = 64, line7_max = 71, line7_data = 64;
constexpr int zone_at = 13;               // "R:yymmdd/hhmmz": the zone letter
constexpr int host_max = 39;
constexpr int name_min = 2, name_max = 14;
constexpr int sender_word_max = 6, to_word_max = 8, at_word_max = 8, at_compare = 6;
constexpr int swap_lifetime = 2;
constexpr int ltrequest_max = 999;



bool starts(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}
bool starts_ic(const char* text, const char* prefix) {
  return strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

bool write_all(std::FILE* f, const char* data, int n) {
  return std::fwrite(data, 1, static_cast<std::size_t>(n), f) == static_cast<std::size_t>(n);
}

// The piece without its line end equals word (ignoring case).
bool line_is(const char* piece, int len, const char* word, bool ignore_case) {
  int n = len && piece[len - 1] == '\n' ? len - 1 : len;
  int w = static_cast<int>(std::strlen(word));
  return n == w && (ignore_case ? strncasecmp(piece, word, w) : std::strncmp(piece, word, w)) == 0;
}

// ---- 7PLUS -----------------------------------------------------------------------

// The 216 code characters of 7PLUS in value order: 0x21-0x29, 0x2B-0x7E,
// 0x80-0x90, 0x92 and 0x94-0xFC.
int code7_value(unsigned char c) {
  if (c >= 0x21 && c <= 0x29) return c - 0x21;
  if (c >= 0x2B && c <= 0x7E) return 9 + c - 0x2B;
  if (c >= 0x80 && c <= 0x90) return 93 + c - 0x80;
  if (c == 0x92) return 110;
  if (c >= 0x94 && c <= 0xFC) return 111 + c - 0x94;
  return -1;
}

// CRC-16 with the polynomial 0x1021, the byte shifted in below the
// register (the form 7PLUS uses for its line check).
unsigned crc7_step(unsigned crc, unsigned char c) {
  static unsigned table[256];
  static bool ready = false;
  if (!ready) {
    for (unsigned i = 0; i < 256; i++) {
      unsigned v = i << 8;
      for (int b = 0; b < 8; b++) v = (v & 0x8000) ? (v << 1) ^ 0x1021 : v << 1;
      table[i] = v & 0xFFFF;
    }
    ready = true;
  }
  return (table[(crc >> 8) & 0xFF] ^ ((crc << 8) | c)) & 0xFFFF;
}

// ---- input ------------------------------------------------------------------------

// Input pieces of at most text_piece_max characters; a carriage return
// becomes a line feed and ends its piece, the rest after it follows as the
// next piece.
struct piece_reader {
  char rest[text_piece_max + 2];
  int rest_len = 0;

  // The next piece into out (text_piece_max + 2 bytes); 0 when the input
  // has ended.
  int next(char* out) {
    int len;
    if (rest_len) {
      std::memcpy(out, rest, static_cast<std::size_t>(rest_len) + 1);
      len = rest_len;
      rest_len = 0;
    } else {
      readline(out, text_piece_max, 0);
      len = static_cast<int>(std::strlen(out));
    }
    char* cr = static_cast<char*>(std::memchr(out, '\r', static_cast<std::size_t>(len)));
    if (cr) {
      int at = static_cast<int>(cr - out);
      rest_len = len - at - 1;
      std::memcpy(rest, cr + 1, static_cast<std::size_t>(rest_len));
      rest[rest_len] = 0;
      out[at] = '\n';
      out[at + 1] = 0;
      len = at + 1;
    }
    return len;
  }
};

// ---- the state of one text -----------------------------------------------------------

struct entry_state {
  bool linestart = true;      // the previous piece ended with a line feed
  bool rheader = true;        // still within the leading R: lines
  bool skipping = false;      // inside a dropped R: line (store-and-forward)
  char lastr[rline_keep_max + 1] = "";
  int rcount = 0;
  char host[host_max + 1] = "";
  bool block7 = false, bad7 = false, info = false, textblock = false;
  bool ack = false, refuse = false;
  bool want_to_line = false;  // the addressee line of a bulletin is still to come
  char sender_word[sender_word_max + 1] = "";
  bool attached = false;      // the input was switched to a file by ".attach"
};

void swaplog(const char* tail, const char* word) {
  const mailheader_t& h = own()->mail;
  char line[200];
  std::snprintf(line, sizeof line, "%-6s>%-8s@%.22s~%-6s$%-12s%s%s", h.from, h.to, h.at, h.fwdfrom, h.bid,
                tail, word);
  tracefile("swap.vrn", line);
}

// A word of at most max characters from p, cut at any character of stops
// (line ends always).
void word_at(const char* p, char* out, int max, const char* stops) {
  int n = 0;
  for (; p[n] && n < max && p[n] != '\n' && p[n] != '\r' && !std::strchr(stops, p[n]); n++) out[n] = p[n];
  out[n] = 0;
}

// Content marks at the start of a line: acknowledgement request, 7PLUS
// blocks and their line check, info and text blocks, HTML.
void line_marks(entry_state& st, const char* piece, int len) {
  session_t* s = own();
  mailheader_t& h = s->mail;
  if (s->personal && line_is(piece, len, "/ack", true)) st.ack = true;
  char& cont = h.flags[fl_cont];
  if (st.block7) {
    if (starts(piece, " stop_7+. ")) {
      st.block7 = false;
      if (!st.bad7) cont = '7';
    } else if (len >= 2) {
      int n = piece[len - 1] == '\n' ? len - 1 : len;
      if (!check7plus(piece, n)) st.bad7 = true;
    }
    return;
  }
  if (len == go7_line && starts(piece, " go_7+. ")) {
    st.block7 = true;
    return;
  }
  if (cont != '!') return;
  if (starts(piece, " go_info. ")) st.info = true;
  if (starts(piece, " go_text. ")) st.textblock = true;
  if (st.info && starts(piece, " stop_info.")) cont = '8';
  if (st.textblock && starts(piece, " stop_text.")) cont = '9';
  if (!st.info && !st.textblock && starts_ic(piece, "<HTML>")) cont = 'H';
}

// Position of the end marker in the piece, or -1.
int end_marker(const char* piece, int len, bool linestart) {
  session_t* s = own();
  bool import = std::strcmp(s->via, "Import") == 0;
  int at = -1;
  auto take = [&at](int pos) {
    if (pos >= 0 && (at < 0 || pos < at)) at = pos;
  };
  const char* z = static_cast<const char*>(std::memchr(piece, ctrl_z, static_cast<std::size_t>(len)));
  if (z) take(static_cast<int>(z - piece));
  if (s->sendmode == 0 && !import) {
    if (linestart && line_is(piece, len, "/EX", true)) take(0);
    for (const char* word : {"nnnn\n", "NNNN\n"})
      if (const char* p = std::strstr(piece, word)) take(static_cast<int>(p - piece));
    if (const char* p = stristr(piece, "***end\n")) take(static_cast<int>(p - piece));
  }
  if (s->sendmode == 0 && import && linestart && line_is(piece, len, "nnnn", false)) take(0);
  return at;
}

// The sysop's ".attach path": the piece becomes the binary header of the
// file and the input continues from the file. False when it cannot be
// opened (text 170 printed).
bool attach(entry_state& st, char* piece, int& len) {
  char path[text_piece_max + 1];
  copy_cut(path, sizeof path, piece + 8);
  cutline(path);
  rtrim(path);
  const char* slash = std::strrchr(path, '/');
  char name[attach_name_max + 1];
  copy_cut(name, sizeof name, slash ? slash + 1 : path);
  std::FILE* f = path[0] ? s_fopen(path, "lrb") : nullptr;
  if (f) s_fclose(f);
  if (!f || !redirect_input(path)) {
    char shown[attach_path_shown + 1];
    copy_cut(shown, sizeof shown, path);
    putf(ms(text_file_not_found), shown);
    return false;
  }
  uint16_t crc = 0;
  if (store_hooks.crcfile) store_hooks.crcfile(path, 0, &crc);
  std::snprintf(piece, text_piece_max + 2, "#BIN#%05lu#|%05u#$%08lX#%s\n",
                static_cast<unsigned long>(filesize(path)), static_cast<unsigned>(crc),
                static_cast<unsigned long>(filetime(path)) & 0xFFFFFFFFul, name);
  len = static_cast<int>(std::strlen(piece));
  st.attached = true;
  return true;
}

// Ends the input redirection of ".attach".
void detach(entry_state& st) {
  if (!st.attached) return;
  session_t* s = own();
  if (s->infile) {
    s_fclose(s->infile);
    s->infile = nullptr;
    current_tcb->input_kind = s->savedin;
  }
  st.attached = false;
}

// The addressee line of a forwarded bulletin: "to: " or a leading "to ",
// and the address after it, compared with the header.
void addressee_line(const entry_state& st, const char* piece) {
  session_t* s = own();
  mailheader_t& h = s->mail;
  const char* p = stristr(piece, "to: ");
  if (p)
    p += 4;
  else if (starts_ic(piece, "to "))
    p = piece + 3;
  char word[to_word_max + 1] = "";
  if (p) {
    while (*p == ' ') p++;
    word_at(p, word, to_word_max, "@ ");
  }
  if (!word[0]) {
    char tail[sender_word_max + 16];
    std::snprintf(tail, sizeof tail, "%s to: not found", st.sender_word);
    swaplog(" from: ", tail);
    s->lifetime = swap_lifetime;
    return;
  }
  std::size_t tolen = std::strlen(h.to);
  bool same = tolen == static_cast<std::size_t>(sender_word_max)
                  ? strncasecmp(word, h.to, tolen) == 0
                  : strcasecmp(word, h.to) == 0;
  if (!same) {
    swaplog(" to: ", word);
    s->lifetime = swap_lifetime;
  }
  p += std::strlen(word);
  while (*p == ' ') p++;
  if (*p != '@') return;
  p++;
  while (*p == ' ') p++;
  char at[at_word_max + 1], own_at[at_compare + 1];
  word_at(p, at, at_word_max, ". ");
  word_at(h.at, own_at, at_compare, ".");
  if (at[0] && own_at[0] && strcasecmp(at, own_at) != 0) {
    swaplog(" @: ", at);
    s->lifetime = swap_lifetime;
  }
}

// The first line after the routing header of a forwarded mail: a sender
// line ("from: ", "de: ", "de ", "fm ") gives the sender's name and, for a
// bulletin, is checked against the header.
void sender_line(entry_state& st, const char* piece) {
  session_t* s = own();
  mailheader_t& h = s->mail;
  if (!starts_ic(piece, "from: ") && !starts_ic(piece, "de: ") && !starts_ic(piece, "de ") &&
      !starts_ic(piece, "fm "))
    return;
  const char* open = std::strchr(piece, '(');
  const char* close = open ? std::strchr(open, ')') : nullptr;
  if (close && h.from[0] && stristr(piece, h.from) && intake_hooks.set_name) {
    int n = static_cast<int>(close - open - 1);
    bool ok = n >= name_min && n <= name_max;
    for (const char* c = open + 1; ok && c < close; c++)
      ok = std::isalpha(static_cast<unsigned char>(*c)) || *c == ' ' || *c == '-';
    if (ok) {
      char name[name_max + 1];
      std::memcpy(name, open + 1, static_cast<std::size_t>(n));
      name[n] = 0;
      intake_hooks.set_name(h.from, name);
    }
  }
  if (h.flags[fl_type] != 'B') return;
  const char* blank = std::strchr(piece, ' ');
  const char* p = blank ? blank + 1 : "";
  while (*p == ' ') p++;
  word_at(p, st.sender_word, sender_word_max, "@ -");
  if (strcasecmp(st.sender_word, h.from) != 0) {
    swaplog(" from: ", st.sender_word);
    s->lifetime = swap_lifetime;
  }
  if (stristr(piece, "to: "))
    addressee_line(st, piece);
  else
    st.want_to_line = true;
}

// A line of the routing header of a forwarded mail, or the first line after
// it.
void routing_header(entry_state& st, const char* piece) {
  session_t* s = own();
  mailheader_t& h = s->mail;
  if (starts(piece, "R:")) {
    if (const char* host = rlinebox(piece)) copy_cut(st.host, sizeof st.host, host);
    if (h.flags[fl_type] == 'B' && st.host[0] && std::strcmp(callpart(st.host), m.boxcall) == 0 &&
        std::strlen(piece) > static_cast<std::size_t>(zone_at) && piece[zone_at] == 'z' &&
        strcasecmp(s->call, m.boxcall) != 0 && !st.refuse) {
      st.refuse = true;
      trace(trace_report, "writetext", "loop %s>%s@%s $%s", h.from, h.to, h.at, h.bid);
    }
    if (st.lastr[0] && intake_hooks.update_hadr) intake_hooks.update_hadr(st.lastr, st.rcount, 0);
    copy_cut(st.lastr, sizeof st.lastr, piece);
    cutline(st.lastr);
    st.rcount++;
    return;
  }
  st.rheader = false;
  if (const char* lt = std::strstr(st.lastr, "LT:")) {
    long v = std::atol(lt + 3);
    if (v >= 0 && v <= ltrequest_max) h.ltrequest = static_cast<int>(v);
  }
  if (st.lastr[0] && intake_hooks.update_hadr) intake_hooks.update_hadr(st.lastr, st.rcount, 1);
  h.size = 0;
  h.lines = 0;
  sender_line(st, piece);
}

// Stores the binary part announced by the piece; the mail file is closed
// by writebin. A wrong or short part is kept (forwarded: logged).
void binary_part(entry_state& st, const char* piece, std::FILE* f) {
  session_t* s = own();
  mailheader_t& h = s->mail;
  long got = writebin(piece, f);
  detach(st);
  if (got > 0) {
    h.size = got;
    return;
  }
  long long stored = filesize(s->mailpath) - h.binoffset - binary_block;
  h.size = stored > 0 ? static_cast<long>(stored) : 0;
  if (h.size && s->sendmode == 1) rejlog("bin crc");
}

// After the last piece: the 7PLUS verdict, refusals, and the home mailbox
// learned from the last R: line.
void finish(entry_state& st) {
  session_t* s = own();
  mailheader_t& h = s->mail;
  if (st.bad7) {
    trace(trace_report, "writetext", "bad7+ %s>%s $%s", h.from, h.to, h.bid);
    h.flags[fl_cont] = '6';
    bool broken_kept = m.savebroken == 2 || (m.savebroken == 1 && (s->options & (1u << ('B' - 'A'))));
    if (s->sendmode == 0) {
      putf("Sorry, this 7+ file is not correct!\n");
      st.refuse = true;
    } else if (!s->personal && !broken_kept) {
      st.refuse = true;
      rejlog("bad 7+");
    }
  }
  if (st.refuse) {
    h.size = 0;
    h.lines = 0;
    return;
  }
  if (st.host[0] && addrkind(st.host) == 1 && intake_hooks.home_mailbox)
    intake_hooks.home_mailbox(h.from, st.host, 0, "", 1);
}

}  // namespace

int check7plus(const char* line, int length) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(line);
  if (length < line7_min || length > line7_max) return 0;
  if (length > 64 && p[62] == 176 && p[63] == 177 && p[64] == 178) return 1;
  if (length < line7_data + 3) return 0;
  unsigned crc = 0;
  for (int i = 0; i < line7_data; i++) crc = crc7_step(crc, p[i]);
  long value = 0;
  for (int i = 2; i >= 0; i--) {
    int v = code7_value(p[line7_data + i]);
    if (v < 0) return 0;
    value = value * 216 + v;
  }
  return (value & 0x3FFF) == static_cast<long>(crc & 0x3FFF);
}

int writetext(std::FILE* f) {
  t_setfunc("writetext");
  session_t* s = own();
  mailheader_t& h = s->mail;
  h.binoffset = 0;
  h.size = 0;
  h.lines = 0;
  h.flags[fl_cont] = '!';
  entry_state st;
  piece_reader in;
  bool typed = s->sendmode == 0;
  bool import = std::strcmp(s->via, "Import") == 0;
  unsigned timeout = s->sendmode ? m.fwdtimeout : m.usrtimeout;
  char piece[text_piece_max + 2];
  bool tail = false;          // text stood before the end marker
  bool failed = false;        // a write to the mail file failed
  for (;;) {
    t_yield(y_slice);
    int len = in.next(piece);
    int blank = 0;            // a "#BIN#" line not taken is written after a blank
    bool cancel = std::memchr(piece, ctrl_x, static_cast<std::size_t>(len)) ||
                  (st.linestart && line_is(piece, len, "/ab", true));
    if (typed && len && cancel) {
      detach(st);
      s_fclose(f);
      h.size = 0;
      h.lines = 0;
      return 0;
    }
    int marker = len ? end_marker(piece, len, st.linestart) : 0;
    if (st.linestart && marker != 0) line_marks(st, piece, len);
    if (marker >= 0) {
      if (!write_all(f, piece, marker)) failed = true;
      h.size += marker;
      tail = marker > 0 || !st.linestart;
      break;
    }
    if (st.linestart) {
      if (typed && s->sysop && !import && starts_ic(piece, ".attach ") && !s->infile) {
        if (!attach(st, piece, len)) continue;
      }
      if (starts(piece, "#BIN#") && std::isdigit(static_cast<unsigned char>(piece[5]))) {
        bool accepted = s->sendmode != 1 || (intake_hooks.fwd_binary && intake_hooks.fwd_binary());
        if (accepted) {
          binary_part(st, piece, f);
          finish(st);
          return st.ack;
        }
        if (std::fputc(' ', f) == EOF) failed = true;
        blank = 1;
      }
      if (starts_ic(piece, "//e")) piece[0] = '\\';
    }
    if (s->sendmode == 2 && st.rheader) {
      if (st.linestart) st.skipping = starts(piece, "R:");
      if (!st.skipping) st.rheader = false;
    }
    bool dropped = s->sendmode == 2 && st.skipping;
    if (dropped) {
      st.linestart = piece[len - 1] == '\n';
      continue;
    }
    if (!write_all(f, piece, len)) failed = true;
    if (s->sendmode == 1 && st.linestart) {
      if (st.rheader)
        routing_header(st, piece);
      else if (st.want_to_line) {
        st.want_to_line = false;
        addressee_line(st, piece);
      }
    }
    h.size += blank + len;
    t_timeout(timeout);
    st.linestart = piece[len - 1] == '\n';
    if (st.linestart) h.lines++;
  }
  if (tail) {
    if (std::fputc('\n', f) == EOF) failed = true;
    h.size++;
    h.lines++;
  }
  if (std::fflush(f) != 0 || std::ferror(f)) failed = true;
  detach(st);
  s_fclose(f);
  if (failed) {
    trace(trace_serious, "writetext", "write %s", s->mailpath);
    st.refuse = true;
  }
  finish(st);
  return st.ack;
}
