// The Monitor task (trace name l2sim): layer-2 frames of the ports chosen by
// TNC TRACE, shown in its console window and sent to the console socket
// sessions that switched TNC TRACE on; the TNC TRACE operation and the call
// texts of frames and connections.
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include "kernel/mainloop.h"
#include "kernel/task.h"
#include "link/link.h"
#include "link/link_int.h"
#include "link/terminal.h"
#include "link/hooks.h"
#include "util/strings.h"

// Prints link frames on the console as the trace command selects them. The command only sets the
// mask and the flag here; the task notices a change on its next round and passes it to the drivers
// that are present. It then takes one frame per round from the first driver that has one, formats
// it and yields, or sleeps when there is nothing to show. At shutdown it switches the drivers'
// monitoring off and, if logind is not active, stops the mailbox.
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

// Numbered kinds are written into buffer, the others are literals, so the caller must use the
// returned pointer and not the buffer.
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

void add_data(std::string& out, const std::vector<uint8_t>& data, std::size_t from) {
  out += '\n';
  for (std::size_t i = from; i < data.size(); i++) {
    int c = data[i];
    out += static_cast<char>(c == '\r' ? '\n' : c == 7 ? '#' : c);
  }
}

void add_text(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void add_text(std::string& out, const char* format, ...) {
  char buffer[64];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  out += buffer;
}

// The window of the current task watches (port_mask) or no longer watches
// (0) the Monitor, when it carries a console socket.
void watch_here(uint32_t port_mask) {
  if (link_hooks.window && link_hooks.window->watch && current_tcb->window)
    link_hooks.window->watch(current_tcb->window, port_mask);
}

uint32_t socket_ports() {
  return link_hooks.window && link_hooks.window->watched_ports
             ? link_hooks.window->watched_ports()
             : 0;
}

}  // namespace

void calltext(const char* in, char* out, std::size_t size) {
  if (!size) return;
  std::size_t n = 0;
  const char* dash = std::strchr(in, '-');
  // Keeps room for a two-character "^X" pair and the closing zero, so neither branch needs its own
  // check.
  for (const char* p = in; *p && p != dash && n + 2 < size; p++) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == ' ' || c == ',') continue;
    if (c < 32) {
      out[n++] = '^';
      // Byte 7 becomes "^G", since 7 + 64 is the code of 'G'.
      out[n++] = static_cast<char>(c + 64);
    } else {
      out[n++] = static_cast<char>(c);
    }
  }
  out[n] = 0;
  // Only the low four bits count: "-5" is shown as "-5", "-17" as "-1", and "-0" or "-16" not at
  // all.
  int ssid = dash ? std::atoi(dash + 1) & 15 : 0;
  if (ssid) std::snprintf(out + n, size - n, "-%d", ssid);
}

namespace {

// One monitored frame in the Monitor's format.
std::string frame_text(const address_record& f) {
  std::string out;
  char call[24];
  calltext(f.source, call, sizeof call);
  add_text(out, "\n%c%d %s", f.transmitted ? 'T' : 'R', f.port, call);
  int digis = f.digi_count < 0 ? 0 : f.digi_count > max_digis ? max_digis : f.digi_count;
  for (int i = 0; i < digis; i++) {
    calltext(f.digis[i], call, sizeof call);
    add_text(out, "/%s%s", call, i < f.digis_passed ? "*" : "");
  }
  calltext(f.destination, call, sizeof call);
  add_text(out, ">%s>", call);
  char kind[24];
  out += kind_text(f, kind, sizeof kind);
  out += f.command ? (f.poll ? ",P" : ",C") : (f.poll ? ",F" : ",R");
  bool info = f.kind == fk_i || f.kind == fk_ui;
  if (info) add_text(out, ",%02X", f.pid & 0xFF);
  if (f.dama) out += ",DAMA";
  if (f.data.empty()) return out;
  if (info && (f.pid == 0xCC || f.pid == 0xCD)) {
    out += " <TCP/IP>";
    if (f.data.size() > ip_header) add_data(out, f.data, ip_header);
    return out;
  }
  if (f.data.size() > bin_probe) {
    int odd = 0;
    for (std::size_t i = 0; i < bin_probe; i++)
      if (f.data[i] < 32 || f.data[i] > 122) odd++;
    if (odd > bin_limit) {
      add_text(out, "\n<BIN %d Bytes>", static_cast<int>(f.data.size()));
      return out;
    }
  }
  add_data(out, f.data, 0);
  return out;
}

}  // namespace

void show_frame(const address_record& f) {
  for (char c : frame_text(f)) putch(static_cast<unsigned char>(c));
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
    watch_here(0);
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
  watch_here(mask);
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
    // the window's ports and those the console socket sessions watch
    uint32_t wanted = (monitor_on ? monitor_mask : 0) | socket_ports();
    if (wanted && (!active || active_mask != wanted)) {
      monitor_all(true, wanted);
      active = true;
      active_mask = wanted;
    } else if (!wanted && active) {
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
    if (f.port < 0 || f.port > 31) continue;
    std::string text = frame_text(f);
    if (monitor_on && (monitor_mask >> f.port & 1))
      for (char c : text) putch(static_cast<unsigned char>(c));
    if (link_hooks.window && link_hooks.window->watch_entry)
      link_hooks.window->watch_entry(f.port, text.data(), text.size());
    t_yield(y_always);
  }
  if (active) monitor_all(false, 0);
  // without a link daemon nobody else stops the mailbox
  if (!logind_active) stop_mailbox(shutdown_reason);
}
