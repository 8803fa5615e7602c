// The Monitor task (trace name l2sim): layer-2 frames of the ports chosen by
// TNC TRACE, shown in its console window; the TNC TRACE operation and the
// call texts of frames and connections.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "kernel/mainloop.h"
#include "kernel/task.h"
#include "link/link.h"
#include "link/link_int.h"
#include "link/terminal.h"
#include "util/strings.h"

uint32_t monitor_mask = 0;
bool monitor_on = false;

namespace {

constexpr uint32_t all_ports = 0xFFFFFFFF;   // the AGW backend numbers ports 0 to 31 (4 servers)
constexpr int max_port = 31;
constexpr std::size_t bin_probe = 40;   // bytes looked at for the binary test
constexpr int bin_limit = 10;           // more unprintable ones: binary
constexpr std::size_t ip_header = 40;   // bytes of IP and TCP header skipped

void monitor_all(bool on, uint32_t mask) {
  for (link_driver* d : link_driver_list())
    if (d->present()) d->monitor(mask, on);
}

const char* kind_text(const address_record& f, char* buffer, std::size_t size) {
  switch (f.kind) {
    case fk_i: std::snprintf(buffer, size, "I%d%d", f.nr, f.ns); return buffer;
    case fk_rr: std::snprintf(buffer, size, "RR%d", f.nr); return buffer;
    case fk_rnr: std::snprintf(buffer, size, "RNR%d", f.nr); return buffer;
    case fk_rej: std::snprintf(buffer, size, "REJ%d", f.nr); return buffer;
    case fk_sabm: return "SABM";
    case fk_disc: return "DISC";
    case fk_dm: return "DM";
    case fk_ua: return "UA";
    case fk_frmr: return "FRMR";
    case fk_ui: return "UI";
    default: return "??";
  }
}

void show_data(const std::vector<uint8_t>& data, std::size_t from) {
  putch('\n');
  for (std::size_t i = from; i < data.size(); i++) {
    int c = data[i];
    putch(c == '\r' ? '\n' : c == 7 ? '#' : c);
  }
}

}  // namespace

void calltext(const char* in, char* out, std::size_t size) {
  if (!size) return;
  std::size_t n = 0;
  const char* dash = std::strchr(in, '-');
  for (const char* p = in; *p && p != dash && n + 2 < size; p++) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == ' ' || c == ',') continue;
    if (c < 32) {
      out[n++] = '^';
      out[n++] = static_cast<char>(c + 64);
    } else {
      out[n++] = static_cast<char>(c);
    }
  }
  out[n] = 0;
  int ssid = dash ? std::atoi(dash + 1) & 15 : 0;
  if (ssid) std::snprintf(out + n, size - n, "-%d", ssid);
}

void show_frame(const address_record& f) {
  char call[24];
  calltext(f.source, call, sizeof call);
  putf("\n%c%d %s", f.transmitted ? 'T' : 'R', f.port, call);
  int digis = f.digi_count < 0 ? 0 : f.digi_count > max_digis ? max_digis : f.digi_count;
  for (int i = 0; i < digis; i++) {
    calltext(f.digis[i], call, sizeof call);
    putf("/%s%s", call, i < f.digis_passed ? "*" : "");
  }
  calltext(f.destination, call, sizeof call);
  putf(">%s>", call);
  char kind[24];
  putf("%s", kind_text(f, kind, sizeof kind));
  putf("%s", f.command ? (f.poll ? ",P" : ",C") : (f.poll ? ",F" : ",R"));
  bool info = f.kind == fk_i || f.kind == fk_ui;
  if (info) putf(",%02X", f.pid & 0xFF);
  if (f.dama) putf(",DAMA");
  if (f.data.empty()) return;
  if (info && (f.pid == 0xCC || f.pid == 0xCD)) {
    putf(" <TCP/IP>");
    if (f.data.size() > ip_header) show_data(f.data, ip_header);
    return;
  }
  if (f.data.size() > bin_probe) {
    int odd = 0;
    for (std::size_t i = 0; i < bin_probe; i++)
      if (f.data[i] < 32 || f.data[i] > 122) odd++;
    if (odd > bin_limit) {
      putf("\n<BIN %d Bytes>", static_cast<int>(f.data.size()));
      return;
    }
  }
  show_data(f.data, 0);
}

void tnc_trace(const char* argument) {
  char word[8] = "", value[8] = "";
  int n = std::sscanf(argument ? argument : "", "%7s %7s", word, value);
  upper_case(word);
  if (n < 1 || std::strcmp(word, "TRACE") != 0) {
    putf("Syntax: tnc trace <value>\n");
    return;
  }
  if (n < 2) {
    monitor_on = false;
    putf("TRACE off\n");
    return;
  }
  uint32_t mask;
  if (!std::strcmp(value, "-")) {
    mask = all_ports;
  } else {
    char* end;
    long port = std::strtol(value, &end, 10);
    if (*end || end == value || port < 0 || port > max_port) {
      putf("Syntax: tnc trace <value>\n");
      return;
    }
    mask = 1u << port;
  }
  monitor_mask = mask;
  monitor_on = true;
  putf("TRACE 0x%04X\n", mask);
}

void monitor_task(char*) {
  t_setfunc("l2sim");
  monitor_mask = 0;
  monitor_on = false;
  t_delay(1345);
  if (!link_present()) {
    while (!shutdown_request) t_delay(548);
    stop_mailbox(shutdown_reason);
    return;
  }
  bool active = false;
  uint32_t active_mask = 0;
  while (!shutdown_request) {
    if (monitor_on && (!active || active_mask != monitor_mask)) {
      monitor_all(true, monitor_mask);
      active = true;
      active_mask = monitor_mask;
    } else if (!monitor_on && active) {
      monitor_all(false, 0);
      active = false;
    }
    if (!active) {
      t_delay(299);
      continue;
    }
    address_record f{};
    bool got = false;
    for (link_driver* d : link_driver_list())
      if (d->present() && d->monitor_frame(f)) {
        got = true;
        break;
      }
    if (!got) {
      t_delay(279);
      continue;
    }
    show_frame(f);
    t_yield(y_always);
  }
  if (active) monitor_all(false, 0);
  // without a link daemon nobody else stops the mailbox
  if (!logind_active) stop_mailbox(shutdown_reason);
}
