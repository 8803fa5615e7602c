// User database figures with 20,000 users: find (past the cache) and save.
#include <sys/stat.h>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include "kernel/params.h"
#include "support/run_tasks.h"
#include "user/userdb.h"

namespace {
double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}
// The first four varying characters count i in mixed radix, so calls stay distinct up to 175760.
// The last one only follows i % 7. 7919 gives DP4EBG, six characters plus the terminator.
void call_of(int i, char* out) {
  std::snprintf(out, 8, "D%c%d%c%c%c", 'A' + i % 26, i / 26 % 10, 'A' + i / 260 % 26,
                'A' + i / 6760 % 26, 'A' + i % 7 * 3);
}
}  // namespace

int main() {
  char tmpl[] = "/tmp/varnuma-userbench-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  // The database opens its files by relative name, so the working directory must change before
  // userinit().
  if (chdir(dir.c_str()) != 0) return 1;
  mkdir("trace", 0755);
  run_as_task([] {
    constexpr int count = 20000;
    userinit();
    char call[8];
    user_t u{};
    auto t = std::chrono::steady_clock::now();
    for (int i = 0; i < count; i++) {
      call_of(i, call);
      loaduser(call, &u, 1);
    }
    std::printf("user create: %.0f per second (%d users)\n", count / seconds_since(t), count);
    constexpr int probes = 50000;
    int found = 0;
    t = std::chrono::steady_clock::now();
    for (int i = 0; i < probes; i++) {
      // 7919 shares no factor with 20000, so each run of 20000 probes hits every user once, in
      // scattered order. The largest product, 49999 * 7919, still fits an int.
      call_of((i * 7919) % count, call);
      usercache_clear();   // measure the files, not the cache
      found += loaduser(call, &u, 0);
    }
    std::printf("user find: %.0f per second (%d of %d found)\n", probes / seconds_since(t),
                found, probes);
    t = std::chrono::steady_clock::now();
    for (int i = 0; i < probes; i++) {
      // Every save rewrites the record the last probe left in u.
      u.logins++;
      saveuser(&u);
    }
    std::printf("user save: %.0f per second\n", probes / seconds_since(t));
  });
  if (chdir("/") != 0) return 1;
  return std::system(("rm -rf " + dir).c_str()) == 0 ? 0 : 1;
}
