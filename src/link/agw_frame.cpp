// AGW frame codec: header get and put, the call rule of the wire, via lists,
// and the decoding of raw AX.25 frames and monitor text lines into address
// records (Monitor display).
#include "link/agw_frame.h"
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "util/endian.h"
#include "util/strings.h"

namespace {

// Clearing the field first pads a short call with nulls. At most agw_call_field - 1 bytes are
// copied, so the last byte stays zero even when the call is too long.
void put_call(uint8_t* field, const char* call) {
  std::memset(field, 0, agw_call_field);
  std::size_t n = std::strlen(call);
  std::memcpy(field, call, n < agw_call_field - 1 ? n : agw_call_field - 1);
}

// Stops at the first zero byte or when only the terminator still fits, so a field filled to its
// end also gives a terminated string.
void get_call(const uint8_t* field, char* out) {
  std::size_t i = 0;
  while (i < call_text_size - 1 && field[i]) {
    out[i] = static_cast<char>(field[i]);
    i++;
  }
  out[i] = 0;
}

void copy_call(char* out, const char* in) { copy_cut(out, call_text_size, in); }

// One 7-byte AX.25 address as call text ("N0AAA-1"; "-0" left out).
void address_text(const uint8_t* a, char* out) {
  int n = 0;
  for (int i = 0; i < 6; i++) {
    // AX.25 carries each character shifted left by one bit: 0x9C becomes 0x4E, 'N'. Short calls
    // are padded with blanks, which are dropped here.
    char c = static_cast<char>(a[i] >> 1);
    if (c != ' ' && c != 0) out[n++] = c;
  }
  // The SSID sits in bits 1 to 4 of the seventh byte, between flag bits: 0x62 shifted right is
  // 0x31, and masked with 15 gives SSID 1.
  int ssid = (a[6] >> 1) & 15;
  if (ssid) n += std::snprintf(out + n, call_text_size - static_cast<std::size_t>(n), "-%d", ssid);
  out[n] = 0;
}

// Lets agw_raw_decode judge whether a byte can be a PID. A PID outside this set gives no hint
// about the modulo, and the link table decides.
bool known_pid(uint8_t pid) {
  return pid == 0xF0 || pid == 0xCF || pid == 0xCC || pid == 0xCD || pid == 0x08;
}

// The control field of a raw frame: kind, numbers, poll/final bit, and how
// many control bytes it took (0: unknown frame).
int decode_control(const uint8_t* c, std::size_t rest, bool extended, address_record& out) {
  uint8_t b = c[0];
  if ((b & 1) == 0) {   // I frame
    out.kind = fk_i;
    if (extended && rest >= 3) {
      out.ns = b >> 1;
      out.nr = c[1] >> 1;
      out.poll = c[1] & 1;
      return 2;
    }
    // Modulo 8 packs everything into one byte: 0x74 gives N(S) 2, N(R) 3 and the poll bit set.
    out.ns = (b >> 1) & 7;
    out.nr = (b >> 5) & 7;
    out.poll = (b >> 4) & 1;
    return 1;
  }
  if ((b & 3) == 1) {   // S frame: one control byte, two with modulo 128
    static const int kinds[4] = {fk_rr, fk_rnr, fk_rej, 0};
    out.kind = kinds[(b >> 2) & 3];
    // These frames are taken to carry no data, so the length alone tells the modulo and the
    // extended argument is not needed here.
    if (rest == 2) {
      out.nr = c[1] >> 1;
      out.poll = c[1] & 1;
      return 2;
    }
    out.nr = (b >> 5) & 7;
    out.poll = (b >> 4) & 1;
    return 1;
  }
  out.poll = (b >> 4) & 1;
  // The poll/final bit is masked out so that each type needs one value: 0x3F and 0x2F both arrive
  // as 0x2F. Both set-up commands share one kind, so the caller looks at the raw byte again to
  // learn the modulo.
  switch (b & ~0x10) {
    case 0x2F: case 0x6F: out.kind = fk_sabm; break;
    case 0x43: out.kind = fk_disc; break;
    case 0x0F: out.kind = fk_dm; break;
    case 0x63: out.kind = fk_ua; break;
    case 0x87: out.kind = fk_frmr; break;
    case 0x03: out.kind = fk_ui; break;
    default: out.kind = 0; break;   // XID, TEST and the like
  }
  return 1;
}

// A bounded cursor over text that need not be null-terminated; p never passes end.
struct text_cursor {
  const char* p;
  const char* end;
  void blanks() {
    while (p < end && *p == ' ') p++;
  }
  // the next word up to a blank or one of the stop characters
  int word(char* out, std::size_t size, const char* stops = "") {
    blanks();
    std::size_t n = 0;
    while (p < end && *p != ' ' && *p != '\r' && !std::strchr(stops, *p)) {
      // Characters that do not fit are dropped but still consumed, so the cursor ends up behind
      // the whole word. A stop character itself is left for the caller.
      if (n + 1 < size) out[n++] = *p;
      p++;
    }
    out[n] = 0;
    return static_cast<int>(n);
  }
};

// One token inside "<...>" of a monitor line.
void text_field(const char* t, address_record& out, int& length, int& pf_kind) {
  static const struct {
    const char* name;
    int kind;
  } kinds[] = {{"I", fk_i},       {"RR", fk_rr},   {"RNR", fk_rnr}, {"REJ", fk_rej},
               {"SABM", fk_sabm}, {"SABME", fk_sabm}, {"DISC", fk_disc}, {"DM", fk_dm},
               {"UA", fk_ua},     {"FRMR", fk_frmr}, {"UI", fk_ui}};
  // clear_record leaves kind at -1, so the first token is taken as the frame name. An unknown name
  // becomes 0, not -1, which keeps later tokens from being tried as names.
  if (out.kind < 0) {
    out.kind = 0;
    for (auto& k : kinds)
      if (!std::strcmp(t, k.name)) out.kind = k.kind;
    return;
  }
  if (!strncasecmp(t, "pid=", 4) || !strncasecmp(t, "pid ", 4)) {
    const char* v = t + 4;
    if (!strncasecmp(v, "0x", 2)) v += 2;
    out.pid = static_cast<int>(std::strtol(v, nullptr, 16)) & 0xFF;
  } else if (!strncasecmp(t, "Len=", 4)) {
    length = std::atoi(t + 4);
  } else if (!std::strncmp(t, "PF=", 3)) {
    pf_kind = 'C';
    out.poll = t[3] == '1';
  } else if (!std::strncmp(t, "P=", 2)) {
    pf_kind = 'C';
    out.poll = t[2] == '1';
  } else if (!std::strncmp(t, "F=", 2)) {
    pf_kind = 'R';
    out.poll = t[2] == '1';
  } else if ((t[0] == 'S' || t[0] == 'R') && std::isdigit(static_cast<unsigned char>(t[1]))) {
    (t[0] == 'S' ? out.ns : out.nr) = std::atoi(t + 1);
  } else if (!std::strcmp(t, "C") || !std::strcmp(t, "R")) {
    // A letter followed by a digit was taken as a sequence number above: "R3" sets N(R) to 3,
    // while a bare "R" marks a response.
    pf_kind = t[0];
  } else if (!std::strcmp(t, "P") || !std::strcmp(t, "F")) {
    out.poll = 1;
  }
}

void clear_record(address_record& out) {
  out = address_record{};
  out.kind = -1;
}

}  // namespace

// Bytes not filled in below go out as zero. The calls start at offsets 8 and 18, and the length is
// little-endian at 28.
void agw_put_header(const agw_header& h, uint8_t* out) {
  std::memset(out, 0, agw_header_size);
  out[0] = static_cast<uint8_t>(h.port);
  out[4] = static_cast<uint8_t>(h.kind);
  out[6] = static_cast<uint8_t>(h.pid);
  put_call(out + 8, h.from);
  put_call(out + 18, h.to);
  put_le32(out + 28, h.length);
}

// Reads up to offset 31, so the caller must already hold the complete header.
void agw_get_header(const uint8_t* in, agw_header& h) {
  h.port = in[0];
  h.kind = static_cast<char>(in[4]);
  h.pid = in[6];
  get_call(in + 8, h.from);
  get_call(in + 18, h.to);
  h.length = get_le32(in + 28);
}

// Accepts one to six letters or digits and an optional SSID of 0 to 15. The canonical form is
// upper case without "-0", so calls can be compared as plain strings. It is written only on
// success, and canonical may be null for a mere check.
bool agw_callcheck(const char* call, char* canonical) {
  char buf[call_text_size];
  std::size_t n = 0;
  const char* p = call;
  while (*p && *p != '-') {
    if (n >= 6 || !std::isalnum(static_cast<unsigned char>(*p))) return false;
    buf[n++] = static_cast<char>(std::toupper(static_cast<unsigned char>(*p++)));
  }
  if (n == 0) return false;
  buf[n] = 0;
  if (*p == '-') {
    p++;
    if (!std::isdigit(static_cast<unsigned char>(p[0]))) return false;
    int ssid = p[0] - '0';
    if (p[1]) {
      // Refuses a leading zero and a third digit, so "-07" and "-123" fail. For "-12" the value
      // becomes 1 * 10 + 2.
      if (ssid == 0 || !std::isdigit(static_cast<unsigned char>(p[1])) || p[2]) return false;
      ssid = ssid * 10 + p[1] - '0';
    }
    if (ssid > 15) return false;
    if (ssid) {
      buf[n++] = '-';
      if (ssid >= 10) buf[n++] = '1';
      buf[n++] = static_cast<char>('0' + ssid % 10);
      buf[n] = 0;
    }
  }
  if (canonical) copy_call(canonical, buf);
  return true;
}

// Layout is one count byte, then a fixed-width, null-padded call field per digipeater.
std::vector<uint8_t> agw_via_list(const char (*digis)[call_text_size], int count) {
  std::vector<uint8_t> v(1 + agw_call_field * static_cast<std::size_t>(count), 0);
  v[0] = static_cast<uint8_t>(count);
  for (int i = 0; i < count; i++) put_call(&v[1 + agw_call_field * static_cast<std::size_t>(i)], digis[i]);
  return v;
}

// The pair matches in either order because both directions of a link share one modulo. An unknown
// pair counts as modulo 8.
bool ax25_modulo_table::extended(const char* a, const char* b) const {
  for (auto& e : entries_)
    if ((!std::strcmp(e.a, a) && !std::strcmp(e.b, b)) ||
        (!std::strcmp(e.a, b) && !std::strcmp(e.b, a)))
      return e.a[0] != 0;
  return false;
}

void ax25_modulo_table::note(const char* a, const char* b, bool extended) {
  entry* slot = nullptr;
  for (auto& e : entries_)
    if ((!std::strcmp(e.a, a) && !std::strcmp(e.b, b)) ||
        (!std::strcmp(e.a, b) && !std::strcmp(e.b, a)))
      slot = &e;
  // Only modulo-128 links are kept; modulo 8 is the default, so noting it just frees the entry.
  if (!extended) {
    if (slot) *slot = entry{};
    return;
  }
  if (!slot) {
    slot = &entries_[0];
    for (auto& e : entries_)
      if (e.age < slot->age) slot = &e;   // empty entries have age 0
  }
  copy_call(slot->a, a);
  copy_call(slot->b, b);
  slot->age = ++clock_;
}

bool agw_raw_decode(const uint8_t* data, std::size_t n, ax25_modulo_table& modulo,
                    address_record& out) {
  clear_record(out);
  // The minimum is one port byte, two addresses of 7 bytes and one control byte.
  if (n < 1 + 14 + 1) return false;
  out.port = data[0] >> 4;
  const uint8_t* a = data + 1;
  std::size_t len = n - 1;
  // address field: destination, source, up to 8 digipeaters; the low bit
  // marks the last address
  std::size_t addresses = 0;
  while (true) {
    // Checked before the seventh byte of the next address is read, so a frame without an end mark
    // cannot lead past the data.
    if (7 * (addresses + 1) > len) return false;
    bool last = a[7 * addresses + 6] & 1;
    addresses++;
    if (last) break;
    if (addresses == 2 + max_digis) return false;
  }
  // At least one byte must remain after the addresses, since decode_control reads it
  // unconditionally.
  if (addresses < 2 || 7 * addresses >= len) return false;
  address_text(a, out.destination);
  address_text(a + 7, out.source);
  // Differing top bits tell command from response: destination 1 and source 0 is a command, the
  // reverse a response. Equal bits carry no such information and are shown as a command.
  int cd = a[6] >> 7, cs = a[13] >> 7;
  out.command = cd != cs ? cd : 1;
  out.dama = (a[13] & 0x20) == 0;
  out.digi_count = static_cast<int>(addresses - 2);
  for (int i = 0; i < out.digi_count; i++) {
    const uint8_t* d = a + 14 + 7 * i;
    address_text(d, out.digis[i]);
    if (d[6] & 0x80) out.digis_passed = i + 1;
  }
  const uint8_t* c = a + 7 * addresses;
  std::size_t rest = len - 7 * addresses;
  bool extended = modulo.extended(out.source, out.destination);
  if ((c[0] & 1) == 0 && rest >= 3) {
    // the PID follows one control byte (modulo 8) or two (modulo 128); when
    // both bytes could be one (N(R) 4 makes the second control byte 0x08),
    // the link's set-up decides
    bool pid1 = known_pid(c[1]), pid2 = known_pid(c[2]);
    // For control bytes 0x02 0x40 followed by 0xF0, only the third byte can be a PID, so the frame
    // is modulo 128 with N(S) 1 and N(R) 32, whatever the table says.
    if (pid1 != pid2) extended = pid2;
  }
  int used = decode_control(c, rest, extended, out);
  if (c[0] == 0x6F || c[0] == 0x7F) modulo.note(out.source, out.destination, true);
  if (c[0] == 0x2F || c[0] == 0x3F) modulo.note(out.source, out.destination, false);
  // A two-byte supervisory frame proves modulo 128, so the link is learned even when its set-up
  // was never heard.
  if ((c[0] & 3) == 1 && rest == 2) modulo.note(out.source, out.destination, true);
  std::size_t info = static_cast<std::size_t>(used);
  if (out.kind == fk_i || out.kind == fk_ui) {
    if (rest <= info) return true;   // no PID: nothing more to show
    out.pid = c[info];
    info++;
  }
  if (info < rest) out.data.assign(c + info, c + rest);
  return true;
}

bool agw_text_decode(const uint8_t* data, std::size_t n, ax25_modulo_table& modulo,
                     address_record& out) {
  clear_record(out);
  const char* begin = reinterpret_cast<const char*>(data);
  const char* nul = static_cast<const char*>(std::memchr(begin, 0, n));
  text_cursor cur{begin, nul ? nul : begin + n};
  char w[64];
  cur.blanks();
  int port = 0;
  while (cur.p < cur.end && std::isdigit(static_cast<unsigned char>(*cur.p)))
    port = port * 10 + (*cur.p++ - '0');
  // Ports count from 1 in the text and from 0 in the record.
  if (cur.p >= cur.end || *cur.p != ':' || port < 1 || port > 256) return false;
  cur.p++;
  out.port = port - 1;
  if (cur.word(w, sizeof w) == 0 || std::strcmp(w, "Fm")) return false;
  cur.word(w, sizeof w, "<");
  copy_call(out.source, w);
  if (cur.word(w, sizeof w) == 0 || std::strcmp(w, "To")) return false;
  cur.word(w, sizeof w, "<");
  copy_call(out.destination, w);
  cur.blanks();
  if (cur.p + 3 < cur.end && !std::strncmp(cur.p, "Via", 3)) {
    cur.p += 3;
    cur.blanks();
    while (cur.p < cur.end && *cur.p != ' ' && *cur.p != '<' && *cur.p != '\r') {
      char d[call_text_size + 1];
      std::size_t k = 0;
      while (cur.p < cur.end && !std::strchr(", <\r", *cur.p)) {
        if (k < call_text_size) d[k++] = *cur.p;
        cur.p++;
      }
      d[k] = 0;
      if (cur.p < cur.end && *cur.p == ',') cur.p++;
      // The star marks a digipeater that has repeated the frame. The count is taken before this
      // call is added, so a star on the second one gives 1 + 1 = 2 passed.
      if (k && d[k - 1] == '*') {
        d[--k] = 0;
        out.digis_passed = out.digi_count + 1;
      }
      if (k && out.digi_count < max_digis) copy_call(out.digis[out.digi_count++], d);
    }
  }
  cur.blanks();
  if (cur.p >= cur.end || *cur.p != '<') return false;
  cur.p++;
  int length = -1, pf_kind = 0;
  while (true) {
    cur.blanks();
    if (cur.p >= cur.end || *cur.p == '\r') return false;
    if (*cur.p == '>') break;
    // The checks above ensure that at least one character is consumed here, so the loop advances
    // on every pass.
    cur.word(w, sizeof w, ">");
    text_field(w, out, length, pf_kind);
  }
  if (out.kind < 0) return false;
  out.command = pf_kind != 'R';
  // a SABME sets up a link with modulo-128 numbers, a SABM one with modulo 8
  if (out.kind == fk_sabm)
    modulo.note(out.source, out.destination,
                memmem(begin, static_cast<std::size_t>(cur.p - begin), "<SABME", 6) != nullptr);
  // The search starts at '>', so whatever follows it on the heading line is skipped and the data
  // begins after the carriage return.
  const char* cr = static_cast<const char*>(std::memchr(cur.p, '\r', static_cast<std::size_t>(cur.end - cur.p)));
  if ((out.kind == fk_i || out.kind == fk_ui) && cr && length > 0) {
    std::size_t avail = static_cast<std::size_t>(cur.end - (cr + 1));
    // Takes the smaller of the announced and the present length: Len=5 with 3 bytes left gives 3.
    std::size_t take = static_cast<std::size_t>(length) < avail ? static_cast<std::size_t>(length) : avail;
    out.data.assign(reinterpret_cast<const uint8_t*>(cr + 1), reinterpret_cast<const uint8_t*>(cr + 1 + take));
  }
  return true;
}
