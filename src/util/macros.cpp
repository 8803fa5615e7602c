// The %-macros (chartomakro, expandmacros) and emptylines. Values of the
// session and the task come from the kernel; those of the user record, the
// check list and the load samples through util_hooks. Owns util_hooks.
#include "util/macros.h"

#include <cstdio>
#include <cstring>
#include "kernel/mainloop.h"
#include "kernel/params.h"
#include "kernel/task.h"
#include "kernel/terminal_out.h"
#include "util/hooks.h"
#include "util/time.h"

// Turns percent macros in a text into current values of the session, the task and the clock.
// expandmacros walks the text and hands the letter after a '%' to chartomakro, which formats one
// value into a scratch buffer that is then appended whole. The hooks start out null, so each use
// tests its hook first. emptylines stands apart and prints straight to the task.
util_hooks_t util_hooks{};

namespace {

constexpr const char* version = "1.03";
constexpr int link_buffers = 255;     // the layer-2 figure of free buffers
constexpr int linefeeds_max = 5;      // the range of the user setting

}  // namespace

// Values are written with n = 81, so a longer one is cut to 80 characters and stays terminated.
// Without a session, s is null and the session letters fall back to an empty text, 0 or '>'.
char* chartomakro(char letter, char* buffer) {
  const std::size_t n = macro_text_max + 1;
  session_t* s = own_session();
  char t[time_text_size];
  buffer[0] = 0;
  switch (letter) {
    case '%': std::snprintf(buffer, n, "%%"); break;
    case 'a': std::snprintf(buffer, n, "%d", util_hooks.cpu_load ? util_hooks.cpu_load() : 0); break;
    case 'b': std::snprintf(buffer, n, "%s", s ? s->curboard : ""); break;
    case 'c': std::snprintf(buffer, n, "%s", s ? s->call : ""); break;
    case 'd':
      formattime(nowutc(), style_dd_mm_yyyy, t);
      std::snprintf(buffer, n, "%s", t);
      break;
    case 'e':
      std::snprintf(buffer, n, "%lu", util_hooks.new_checks ? util_hooks.new_checks() : 0ul);
      break;
    case 'f': std::snprintf(buffer, n, "%d", link_buffers / 3); break;
    case 'h':
      std::snprintf(buffer, n, "%d", util_hooks.help_level ? util_hooks.help_level() : 0);
      break;
    case 'i':
      formattime(s ? s->logintime : 0, style_hh_mm_ss, t);
      std::snprintf(buffer, n, "%s", t);
      break;
    case 'j': std::snprintf(buffer, n, "%s", s && s->sysop ? "#" : ">"); break;
    case 'l': {
      std::time_t last = util_hooks.previous_login ? util_hooks.previous_login() : 0;
      // t is filled only for a known login; the next line reads it under the same test.
      if (last) formattime(last, style_long_date_time, t);
      std::snprintf(buffer, n, "%s", last ? t : "Never");
      break;
    }
    case 'm': std::snprintf(buffer, n, "%s", m.boxcall); break;
    case 'n': std::snprintf(buffer, n, "%s", util_hooks.user_name ? util_hooks.user_name() : ""); break;
    case 'o': std::snprintf(buffer, n, "%d", showusers(0)); break;
    case 'p':
      // current_tcb is read only when current_id is not negative. Mode 3 counts ticks of 55 ms:
      // 100 ticks give 5.50.
      formatduration(current_id >= 0 ? static_cast<long>(current_tcb->cpu_ticks) : 0, 3, t);
      std::snprintf(buffer, n, "%s", t);
      break;
    case 'r': std::snprintf(buffer, n, "\n"); break;
    case 's': std::snprintf(buffer, n, "%s", free_memory_text().c_str()); break;
    case 't':
      formattime(nowutc(), style_hh_mm_ss, t);
      std::snprintf(buffer, n, "%s", t);
      break;
    case 'u':
      formatduration(static_cast<long>(nowutc() - start_time), 0, t);
      std::snprintf(buffer, n, "%s", t);
      break;
    case 'v': std::snprintf(buffer, n, "%s", version); break;
    case 'w': std::snprintf(buffer, n, "%lu Bytes", s ? s->rxbytes + s->txbytes : 0ul); break;
    default: std::snprintf(buffer, n, "%%%c", letter);
  }
  return buffer;
}

char* expandmacros(const char* text, char* buffer) {
  std::size_t len = 0;
  for (const char* p = text; *p && len < macro_text_max; p++) {
    // A '%' that ends the text has no letter and is copied as it stands.
    if (*p != '%' || !p[1]) {
      buffer[len++] = *p;
      continue;
    }
    char part[macro_text_max + 1];
    // The inserted value is not scanned again, so a '%' inside a board or user name stays literal.
    chartomakro(*++p, part);
    std::size_t n = std::strlen(part);
    // With 78 characters written, a 5-character value ends the expansion, even if later plain text
    // would still fit.
    if (len + n > macro_text_max) break;
    std::memcpy(buffer + len, part, n);
    len += n;
  }
  buffer[len] = 0;
  return buffer;
}

void emptylines() {
  int n = util_hooks.linefeeds ? util_hooks.linefeeds() : 0;
  for (int i = 0; i < n && i < linefeeds_max; i++) kputf("\n");
}
