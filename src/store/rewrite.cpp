// Replacing a store file by a new version through ".$$$" and ".bak", and the
// recovery of an interrupted replacement.
//
// Invariants:
// 1. The new content is complete in ".$$$" and flushed to disk before the
//    old file is touched.
// 2. The target is never missing: the new file is renamed over it in one
//    step, the old one stays as ".bak" through a second name.
// 3. Older versions renamed the target to ".bak" first: a missing file
//    with ".bak" and ".$$$" beside it means the ".$$$" is complete, and
//    rewrite_recover names it; when the file is missing as a rewrite
//    begins, a stale ".bak" is deleted before ".$$$" is written. Any other
//    missing index is rebuilt from the mail files, which no rewrite deletes.
#include "store/rewrite.h"

#include <unistd.h>
#include <cerrno>
#include <cstring>
#include "kernel/files.h"
#include "kernel/trace.h"
#include "util/files.h"

void (*rewrite_probe)(rewrite_step step) = nullptr;

namespace {

constexpr std::size_t rewrite_name_size = name_max + 1;

void probe(rewrite_step step) {
  if (rewrite_probe) rewrite_probe(step);
}

bool exists(const char* path) { return access(path, F_OK) == 0; }

}  // namespace

void rewrite_name(const char* target, const char* extension, char* out, std::size_t size) {
  const char* slash = std::strrchr(target, '/');
  const char* dot = std::strrchr(slash ? slash : target, '.');
  int stem = static_cast<int>(dot ? dot - target : std::strlen(target));
  std::snprintf(out, size, "%.*s%s", stem, target, extension);
}

std::FILE* rewrite_open(const char* target) {
  char tmp[rewrite_name_size], bak[rewrite_name_size];
  rewrite_name(target, ".$$$", tmp, sizeof tmp);
  rewrite_name(target, ".bak", bak, sizeof bak);
  if (!exists(target) && exists(bak)) s_unlink(bak);
  std::FILE* f = s_fopen(tmp, "swb");
  if (!f) {
    int e = errno;
    trace(trace_serious, "rewrite", "fopen %s errno=%d %s", tmp, e, std::strerror(e));
    return nullptr;
  }
  probe(rewrite_step::opened);
  return f;
}

int rewrite_commit(std::FILE* f, const char* target) {
  char tmp[rewrite_name_size], bak[rewrite_name_size];
  rewrite_name(target, ".$$$", tmp, sizeof tmp);
  rewrite_name(target, ".bak", bak, sizeof bak);
  probe(rewrite_step::written);
  if (replace_durably(f, tmp, target, bak) != 0) {
    int e = errno;
    trace(trace_serious, "rewrite", "write %s errno=%d %s", tmp, e, std::strerror(e));
    return -1;
  }
  probe(rewrite_step::done);
  return 0;
}

void rewrite_progress() { probe(rewrite_step::record); }

void rewrite_abort(std::FILE* f, const char* target) {
  char tmp[rewrite_name_size];
  rewrite_name(target, ".$$$", tmp, sizeof tmp);
  s_fclose(f);
  s_unlink(tmp);
}

int rewrite_recover(const char* target) {
  char tmp[rewrite_name_size], bak[rewrite_name_size];
  rewrite_name(target, ".$$$", tmp, sizeof tmp);
  rewrite_name(target, ".bak", bak, sizeof bak);
  if (exists(target) || !exists(tmp) || !exists(bak)) return 0;
  trace(trace_log, "rewrite", "%s completed", target);
  s_rename(tmp, target);
  return 1;
}
