// A process killed in the middle of a rewrite: at every step of an index
// rebuild and of saving bulletin.vrn a child process is killed; afterwards
// the index is readable or rebuilt with every mail, no mail file is lost,
// and the board lifetimes survive (invariants of store/rewrite.cpp).
#include <signal.h>
#include <sys/wait.h>
#include "store/index.h"
#include "store/rebuild.h"
#include "store/store_fixture.h"

namespace {

// The step at which the child kills itself, and for rewrite_step::record
// the number of records written first.
rewrite_step kill_step;
int kill_after_records;
int records_seen;

void kill_probe(rewrite_step step) {
  if (step == rewrite_step::record && ++records_seen < kill_after_records) return;
  if (step == kill_step) raise(SIGKILL);
}

// Runs body in a child process that dies at the chosen step; true when it
// was killed there.
bool killed_at(rewrite_step step, int records, const std::function<void()>& body) {
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    kill_step = step;
    kill_after_records = records;
    records_seen = 0;
    rewrite_probe = kill_probe;
    body();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

class Durability : public StoreHome {
 protected:
  void SetUp() override {
    StoreHome::SetUp();
    write_file("bulletin.vrn", "sat 30 5\n");
    in_task([] { readtree("info"); });
  }
  static long records_of(const std::string& path) {
    std::string data = read_file(path);
    for (std::size_t i = 0; i + 128 <= data.size(); i += 128)
      if (data[i + 7] != '<' || data[i + 23] != '~' || data[i + 77] != '-') return -1;
    return static_cast<long>(data.size() / 128);
  }
  static void rebuild_sat(int mode) {
    m.disable = 1;
    in_task([&] {
      lookupboard("SAT", 1);
      board_paths();
      createdirlist(mode);
    });
  }
};

TEST_F(Durability, KilledIndexRebuildLosesNothing) {
  constexpr int old_mails = 20, new_mails = 5;
  struct row {
    rewrite_step step;
    int records;
  };
  const row rows[] = {
      {rewrite_step::opened, 0},      {rewrite_step::record, 1},      {rewrite_step::record, 12},
      {rewrite_step::record, 25},     {rewrite_step::written, 0},     {rewrite_step::done, 0},
  };
  for (const row& r : rows) {
    std::system("rm -rf info/sat");
    std::vector<std::string> mails;
    for (int i = 0; i < old_mails; i++) mails.push_back(put_mail("info/sat", t0 + slot * i, mail_spec{}));
    rebuild_sat(0);
    ASSERT_EQ(records_of("info/sat/list.vrn"), old_mails);
    for (int i = 0; i < new_mails; i++)
      mails.push_back(put_mail("info/sat", t0 + slot * (100 + i), mail_spec{}));
    ASSERT_TRUE(killed_at(r.step, r.records, [] { rebuild_sat(0); }))
        << static_cast<int>(r.step) << "/" << r.records;
    for (const std::string& name : mails) EXPECT_TRUE(exists("info/sat/" + name)) << name;
    // what a reader finds right after the kill: the old or the new index, or
    // none (then the rebuild of preparedir makes it)
    long found = 0;
    in_task([&] {
      std::FILE* f = preparedir("SAT", 0);
      ASSERT_NE(f, nullptr);
      found = index_records(f);
      s_fclose(f);
    });
    EXPECT_TRUE(found == old_mails || found == old_mails + new_mails)
        << static_cast<int>(r.step) << "/" << r.records << ": " << found;
    rebuild_sat(0);
    EXPECT_EQ(records_of("info/sat/list.vrn"), old_mails + new_mails) << static_cast<int>(r.step);
  }
}

TEST_F(Durability, KilledSaveOfTheBoardListKeepsTheLifetimes) {
  for (rewrite_step step : {rewrite_step::opened, rewrite_step::written, rewrite_step::done}) {
    write_file("bulletin.vrn", "sat 30 5\n");
    unlink("bulletin.bak");
    in_task([] { readtree("info"); });
    ASSERT_TRUE(killed_at(step, 0, [] { in_task([] { boardlifetime("sat", 40, 6); }); }))
        << static_cast<int>(step);
    in_task([] { readtree("info"); });
    ASSERT_EQ(treelen, 1) << static_cast<int>(step);
    bool old_values = tree[0].lifetime == 30 && tree[0].minlifetime == 5;
    bool new_values = tree[0].lifetime == 40 && tree[0].minlifetime == 6;
    EXPECT_TRUE(old_values || new_values) << static_cast<int>(step);
    if (step == rewrite_step::done) {
      EXPECT_TRUE(new_values) << static_cast<int>(step);
    }
  }
}

}  // namespace
