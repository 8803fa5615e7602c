// Purge and reorganisation killed at every step: a child process runs the
// purge task or the reorganisation and kills itself at the n-th step of any
// of their file replacements, for n = 1, 2, ... until one run finishes.
// After each kill a reader finds every board's old or new index, never a
// torn one, no kept mail is gone; a reorganisation and purge run afterwards
// leave exactly the kept mails, each indexed and in the check list once
// (invariants of store/purge.cpp and store/reorg.cpp).
#include <map>
#include <set>
#include "store/checklist.h"
#include "store/purge.h"
#include "store/readlist_fixture.h"
#include "store/reorg.h"
#include "support/killed_child.h"
#include "util/time.h"

namespace {

int kill_at_step;
int steps_seen;

void kill_probe(rewrite_step) {
  if (++steps_seen == kill_at_step) raise(SIGKILL);
}

// Runs body in a child that dies at its n-th rewrite step; true when it died.
bool killed_at(int n, const std::function<void()>& body) {
  return killed_in_child([&] {
    kill_at_step = n;
    steps_seen = 0;
    rewrite_probe = kill_probe;
    body();
  });
}

constexpr std::time_t day = 86400;

class KilledMaintenance : public ReadListHome {
 protected:
  struct place {
    std::string name, dir;
  };
  // The store before each run: every board and mailbox with kept and
  // expired mails, indexed, and the check list made.
  void make_store() {
    std::system("rm -rf info/sat info/all user/dl5aaa check.* checknum.* temp/*");
    std::time_t now = nowutc();
    kept_.clear();
    all_.clear();
    for (const place& p : places_) {
      for (int i = 0; i < 6; i++) {
        mail_spec s;
        s.to = p.name;
        s.type = p.dir == "user" ? 'P' : 'B';
        s.subject = p.name + " " + std::to_string(i);
        bool expired = i % 3 == 0;
        std::time_t t = now - (expired ? 40 : 2) * day + slot * (i + 10 * static_cast<int>(all_.size()));
        std::string dir = p.dir + "/" + lower(p.name);
        std::string file = dir + "/" + put_mail(dir, t, s);
        all_[p.name].insert(file);
        if (!expired) kept_[p.name].insert(file);
      }
    }
    in_task([&] {
      for (const place& p : places_) reindex(p.name.c_str());
      makecheck();
    });
  }
  static std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }
  // The number of records a reader finds in the board's index; -1 for a
  // torn one, one with a record twice or one without its mail file.
  static long readable(const std::string& name) {
    long n = -1;
    in_task([&] {
      std::FILE* f = preparedir(name.c_str(), 0);
      if (!f) return;
      std::set<std::string> seen;
      index_record r;
      n = 0;
      while (std::fread(&r, sizeof r, 1, f) == 1) {
        std::string file = std::string(current_session->boarddir) + "/" + lower(std::string(r.name, 7));
        if (!record_ok(r) || !seen.insert(file).second || !exists(file)) n = -1000000;
        n++;
      }
      if (std::ftell(f) % 128) n = -1;
      s_fclose(f);
    });
    return n < 0 ? -1 : n;
  }
  // The state a reader finds right after the kill, board by board.
  void expect_old_or_new(const std::string& what) {
    for (const place& p : places_) {
      for (const std::string& file : kept_[p.name]) EXPECT_TRUE(exists(file)) << what << " " << file;
      long n = readable(p.name);
      EXPECT_TRUE(n == static_cast<long>(all_[p.name].size()) || n == static_cast<long>(kept_[p.name].size()))
          << what << " " << p.name << ": " << n;
    }
  }
  // After a reorganisation and a purge, exactly the kept mails.
  void expect_kept_only(const std::string& what) {
    m.disable = 1;
    in_task([] {
      reorg(const_cast<char*>("Reorg"));
      mbpurge(nullptr);
    });
    std::size_t bulletins = 0;
    for (const place& p : places_) {
      EXPECT_EQ(readable(p.name), static_cast<long>(kept_[p.name].size())) << what << " " << p.name;
      for (const std::string& file : all_[p.name])
        EXPECT_EQ(exists(file), kept_[p.name].count(file) == 1) << what << " " << file;
      if (p.dir == "info") bulletins += kept_[p.name].size();
    }
    std::string check = read_file("check.vrn");
    EXPECT_EQ(check.size(), bulletins * 128) << what;
    std::set<std::string> names;
    for (std::size_t i = 0; i + 128 <= check.size(); i += 128) names.insert(check.substr(i, 7));
    EXPECT_EQ(names.size(), bulletins) << what;
    EXPECT_EQ(file_size("checknum.vrn"), static_cast<long>(bulletins * 2)) << what;
  }

  void SetUp() override {
    ReadListHome::SetUp();
    in_task([] {
      board("/", "SAT");
      board("/", "ALL");
    });
    test_users()["DL5AAA"] = default_user();
    m.disable = 1;   // no pause after each rebuild
  }
  void TearDown() override {
    m.disable = 0;
    ReadListHome::TearDown();
  }

  const std::vector<place> places_ = {{"SAT", "info"}, {"ALL", "info"}, {"DL5AAA", "user"}};
  std::map<std::string, std::set<std::string>> all_, kept_;
};

TEST_F(KilledMaintenance, PurgeLosesAndDoublesNothing) {
  int n = 1;
  for (;; n++) {
    make_store();
    if (!killed_at(n, [] { in_task([] { mbpurge(nullptr); }); })) break;
    std::string what = "purge killed at step " + std::to_string(n);
    expect_old_or_new(what);
    expect_kept_only(what);
  }
  EXPECT_GT(n, 20) << "the purge has fewer steps than expected";
  expect_kept_only("a purge that was not killed");
}

TEST_F(KilledMaintenance, ReorganisationLosesNothing) {
  int n = 1;
  for (;; n++) {
    make_store();
    // SAT's index lacks its last mail, ALL's is gone: both are rebuilt
    std::string sat = read_file("info/sat/list.vrn");
    write_file("info/sat/list.vrn", sat.substr(0, sat.size() - 128));
    unlink("info/all/list.vrn");
    if (!killed_at(n, [] { in_task([] { reorg(const_cast<char*>("Reorg")); }); })) break;
    std::string what = "reorganisation killed at step " + std::to_string(n);
    for (const place& p : places_) {
      long found = readable(p.name), all = static_cast<long>(all_[p.name].size());
      EXPECT_TRUE(found == all || (p.name == "SAT" && found == all - 1)) << what << " " << p.name << ": " << found;
    }
    expect_kept_only(what);
  }
  EXPECT_GT(n, 10) << "the reorganisation has fewer steps than expected";
}

}  // namespace
