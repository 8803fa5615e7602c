// Fragment files of partly received compressed mails (see fragment.h).
#include "forward/fragment.h"
#include <sys/stat.h>
#include <cstdio>
#include <cstring>
#include "kernel/files.h"
#include "kernel/session.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "util/strings.h"
#include "util/time.h"

namespace {

// Finds a partly received mail to resume by walking the current partner's numbered files and
// comparing the BID in each header; the first match wins. fragment_head and check_fragment must
// agree on the header layout: signs at 0 and 116, version at 11, BID at 15. current_session must
// be set, since its callsign forms the file name.
constexpr long fragment_keep = 1024;   // last received bytes not trusted for a resume
constexpr long fragment_min = 2048;
constexpr std::time_t fragment_days = 604800;
constexpr int fragment_search = 49;

}  // namespace

std::string fragment_name(int nn) {
  char name[64];
  std::snprintf(name, sizeof name, "fwd/fbb/%s%02d.lhb", current_session->call, nn);
  lower_case(name);
  return name;
}

void fragment_head(uint8_t* h, const char* bid) {
  std::memset(h, 0, fragment_header);
  std::memcpy(h, "FBBHSIGN", 8);
  std::memcpy(h + 11, "001", 3);
  // Cuts the BID to 12 characters, with its closing zero at h[27] at the latest, which
  // check_fragment tests.
  std::snprintf(reinterpret_cast<char*>(h + 15), 13, "%s", bid);
  std::memcpy(h + 116, "FBBHSIGN", 8);
}

bool check_fragment(const char* bid, long& offset, int& nn) {
  t_setfunc("check_fragment");
  for (int i = 1; i <= fragment_search; i++) {
    std::string path = fragment_name(i);
    struct stat st;
    if (stat(path.c_str(), &st) != 0) continue;
    if (nowutc() - st.st_mtime > fragment_days) {
      std::remove(path.c_str());
      continue;
    }
    FILE* f = s_fopen(path.c_str(), "lrb");
    if (!f) continue;   // in use
    uint8_t h[fragment_header];
    bool whole = st.st_size >= fragment_min && std::fread(h, 1, sizeof h, f) == sizeof h;
    s_fclose(f);
    if (!whole) {
      std::remove(path.c_str());
      continue;
    }
    if (std::memcmp(h, "FBBHSIGN", 8) || std::memcmp(h + 116, "FBBHSIGN", 8)) {
      trace(trace_serious, "check_fragment", "sign broken %s", path.c_str());
      std::remove(path.c_str());
      continue;
    }
    // Four bytes are compared so that the zero after "001" counts too.
    if (std::memcmp(h + 11, "001", 4) || h[27] != 0) {   // another version, or a BID without its end
      std::remove(path.c_str());
      continue;
    }
    if (std::strcmp(reinterpret_cast<char*>(h + 15), bid)) continue;
    // A 5000-byte file gives 5000 - 127 - 1024 = 3849; the smallest one kept, 2048 bytes, gives
    // 897.
    offset = static_cast<long>(st.st_size) - static_cast<long>(fragment_header) - fragment_keep;
    nn = i;
    return true;
  }
  return false;
}
