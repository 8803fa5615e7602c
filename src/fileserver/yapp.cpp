// YAPP, the packet protocol for binary files over the task's terminal, with
// per-block checksums and the resumption of an interrupted reception. The
// receiver writes into a hidden partial file beside the target
// ("<dir>/.<name>.yapp"); an interrupted reception keeps it, the next one for
// the same target resumes at its size, and the target gets its name only at
// the end of the file.
//
// Receiving:  R --SI/RR--> RH --HD/RF|RT|NR(resume)--> RD --DT--> RD
//             RD --EF/AF--> RH --ET/AT--> end;  CN, NR and anything else end it
// Sending:    S --SI, RR--> SH --HD, RF|RT|NR(resume)--> SD --DT...--> SE
//             SE --EF, AF--> ET (AT expected) --> end
#include <sys/stat.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include "fileserver/transfer.h"
#include "kernel/files.h"
#include "kernel/task.h"
#include "link/terminal.h"
#include "util/files.h"

namespace {

// control bytes
constexpr int ack = 0x06, enq = 0x05, soh = 0x01, stx = 0x02, etx = 0x03, eot = 0x04,
              nak = 0x15, can = 0x18;
// second bytes of the ACK packets
constexpr int rr = 0x01, rf = 0x02, af = 0x03, at = 0x04, ca = 0x05, rt = 0x06;
constexpr int block = 256;

struct packet {
  int kind = -1, second = -1;   // -1: the input ended
  std::string data;
  int checksum = -1;            // DT with checksums
};

void send_packet(int kind, int second, const std::string& data = "") {
  putbyte(kind);
  putbyte(second);
  for (unsigned char c : data) putbyte(c);
  putflush();
}

void send_text_packet(int kind, const std::string& text) {
  std::string t = text.substr(0, 255);
  send_packet(kind, static_cast<int>(t.size()), t);
}

// Reads one packet; the data of HD, DT, NR and CN follow their length byte.
packet read_packet(bool checksums) {
  packet p;
  int a = getch();
  if (a < 0) return p;
  int b = getch();
  if (b < 0) return p;
  p.kind = a;
  p.second = b;
  if (a == soh || a == stx || a == nak || a == can) {
    int n = a == stx && b == 0 ? block : b;
    for (int i = 0; i < n; i++) {
      int c = getch();
      if (c < 0) {
        p.kind = -1;
        return p;
      }
      p.data += static_cast<char>(c);
    }
    if (a == stx && checksums) p.checksum = getch();
  }
  return p;
}

bool is(const packet& p, int kind, int second) { return p.kind == kind && p.second == second; }

int checksum(const std::string& data) {
  unsigned sum = 0;
  for (unsigned char c : data) sum += c;
  return static_cast<int>(sum & 0xFF);
}

// The NUL-separated fields of a packet's data.
std::string field(const std::string& data, int n) {
  std::size_t at = 0;
  for (int i = 0; i < n; i++) {
    at = data.find('\0', at);
    if (at == std::string::npos) return "";
    at++;
  }
  std::size_t end = data.find('\0', at);
  return data.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

int unexpected(const packet& p, const char* state) {
  char text[96];
  std::snprintf(text, sizeof text, "\nUnexpected YAPP-sequence 0x%02x 0x%02x in ystate %s.\n",
                p.kind & 0xFF, p.second & 0xFF, state);
  send_text_packet(can, text);
  return 0;
}

// A resume request "R", 0, offset, 0 [, "C", 0]: the offset, else -1.
long resume_offset(const packet& p, bool& checksums) {
  if (field(p.data, 0) != "R") return -1;
  std::string number = field(p.data, 1);
  char* end;
  long offset = std::strtol(number.c_str(), &end, 10);
  if (number.empty() || *end || offset < 0) return -1;
  checksums = field(p.data, 2) == "C";
  return offset;
}

void partial_name(const transfer_t* t, char* out) {
  const char* slash = std::strrchr(t->file.fullpath, '/');
  const char* name = slash ? slash + 1 : t->file.fullpath;
  int n = std::snprintf(out, transfer_path_max + 1, "%s/.%s.yapp", t->file.directory, name);
  if (n < 0 || n > transfer_path_max) out[0] = 0;   // too long: the open fails
}

}  // namespace

int yapp_receive(transfer_t* t) {
  char partial[transfer_path_max + 1];
  partial_name(t, partial);
  struct stat st;
  bool resume = *partial && stat(partial, &st) == 0 && S_ISREG(st.st_mode);
  if (resume) putf("File exists, data will be appended without check.\n");
  putf("Now waiting for YAPP-file %s\n", t->file.fullpath);
  putflush();
  const char* state = "R";
  bool checksums = false;
  std::time_t filetime = 0;
  FILE* f = nullptr;
  int stored = 0;
  for (;;) {
    packet p = read_packet(checksums);
    if (p.kind < 0) break;
    if (!std::strcmp(state, "R")) {
      if (is(p, enq, 1)) {
        send_packet(ack, rr);
        state = "RH";
      } else if (p.kind == nak) {
        putf("\n*** YAPP reception aborted (NR received)\n");
        break;
      } else {
        return unexpected(p, state);
      }
    } else if (!std::strcmp(state, "RH")) {
      if (is(p, enq, 1)) continue;
      if (p.kind == soh) {
        std::string time = field(p.data, 2);
        checksums = !time.empty();
        filetime = checksums ? dos_filetime_to_time(static_cast<uint32_t>(std::strtoul(time.c_str(), nullptr, 16)))
                             : 0;
        resume = stat(partial, &st) == 0 && S_ISREG(st.st_mode);
        f = *partial ? s_fopen(partial, resume ? "lab" : "lwb") : nullptr;
        if (!f) {
          send_text_packet(can, "cannot open file");
          break;
        }
        if (resume) {
          std::string reason = std::string("R") + '\0' + std::to_string(st.st_size) + '\0';
          if (checksums) reason += std::string("C") + '\0';
          send_packet(nak, static_cast<int>(reason.size()), reason);
        } else {
          send_packet(ack, checksums ? rt : rf);
        }
        state = "RD";
      } else if (is(p, eot, 1)) {
        send_packet(ack, at);
        putf("\n*** YAPP reception complete\n");
        break;
      } else {
        return unexpected(p, state);
      }
    } else {   // RD
      if (p.kind == stx) {
        if (checksums && p.checksum != checksum(p.data)) {
          send_text_packet(can, "Checksum error");
          s_fclose(f);
          f = nullptr;
          for (packet q = read_packet(false); q.kind >= 0 && !is(q, ack, ca); q = read_packet(false)) {}
          break;
        }
        // each block reaches the file at once: the partial file is what a
        // resumed reception starts from
        if (std::fwrite(p.data.data(), 1, p.data.size(), f) != p.data.size() || std::fflush(f) != 0) {
          send_text_packet(can, "write error");
          break;
        }
        t_yield(y_slice);
        continue;
      }
      bool complete = std::fflush(f) == 0;
      s_fclose(f);
      f = nullptr;
      if (is(p, etx, 1)) {
        send_packet(ack, af);
        if (complete && transfer_settle(t, partial)) {
          if (filetime) setfiletime(t->file.fullpath, filetime);
          stored = 1;
        }
        state = "RH";
      } else if (p.kind == can) {
        send_packet(ack, ca);
        putf("\n*** YAPP reception aborted: %.200s\n", p.data.c_str());
        break;
      } else {
        return unexpected(p, state);
      }
    }
  }
  if (f) s_fclose(f);
  return stored;
}

int yapp_send(transfer_t* t) {
  const char* state = "S";
  bool checksums = false;
  long offset = t->file.offset;
  send_packet(enq, 1);
  packet p = read_packet(false);
  if (is(p, ack, rr)) {
    state = "SH";
    char size[24], time[12];
    std::snprintf(size, sizeof size, "%ld", t->file.size);
    std::snprintf(time, sizeof time, "%08X", static_cast<unsigned>(t->file.filetime));
    std::string header = std::string(t->file.shortname) + '\0' + size + '\0' + time + '\0';
    send_packet(soh, static_cast<int>(header.size()), header);
    p = read_packet(false);
    if (is(p, ack, rt)) {
      checksums = true;
    } else if (p.kind == nak) {
      long at_offset = resume_offset(p, checksums);
      if (at_offset < 0) {
        putf("\n*** YAPP transmission aborted (NR received)\n");
        return 0;
      }
      offset = at_offset;
    } else if (!is(p, ack, rf)) {
      return unexpected(p, state);
    }
  } else if (p.kind == nak) {
    putf("\n*** YAPP transmission aborted (NR received)\n");
    return 0;
  } else if (!is(p, ack, rf)) {
    return unexpected(p, state);
  }
  state = "SD";
  FILE* f = s_fopen(t->file.fullpath, "lrb");
  if (!f) return 0;
  if (t->file.delete_after) s_fsetopt(f, close_delete);
  std::fseek(f, offset, SEEK_SET);
  char data[block];
  std::size_t n;
  while ((n = std::fread(data, 1, block, f)) > 0) {
    std::string d(data, n);
    putbyte(stx);
    putbyte(static_cast<int>(n & 0xFF));
    for (unsigned char c : d) putbyte(c);
    // the blocks follow each other in full frames (EF flushes the last one)
    if (checksums) putbyte(checksum(d));
    t->file.bytes += static_cast<long>(n);
    t_yield(y_slice);
    if (inputready()) {
      packet q = read_packet(false);
      if (q.kind == can) {
        send_packet(ack, ca);
        putf("\n*** YAPP transmission aborted: %.200s\n", q.data.c_str());
      } else {
        putf("\n*** YAPP transmission aborted (without CN)\n");
      }
      s_fclose(f);
      return 0;
    }
  }
  state = "SE";
  s_fclose(f);
  send_packet(etx, 1);
  p = read_packet(false);
  if (!is(p, ack, af)) return unexpected(p, state);
  send_packet(eot, 1);
  p = read_packet(false);
  if (!is(p, ack, at)) putf("\nYAPP transmission complete, but no AT received\n");
  return 1;
}
