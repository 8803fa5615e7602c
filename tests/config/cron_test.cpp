// Tests of the cron task: time fields, the crontab line rules and job starts,
// the default crontab, the hourly checks, batch and import files, and one
// real pass of the cron task.
#include "config/cron.h"

#include <sys/stat.h>
#include <cstring>
#include <functional>
#include <string>
#include <vector>
#include "config/parameters.h"
#include "config_fixture.h"
#include "kernel/mainloop.h"
#include "kernel/params.h"
#include "kernel/task.h"
#include "support/run_tasks.h"

namespace {

// Shared by all tests, so SetUp has to clear it; it lives outside the fixture because the job
// lambdas capture nothing.
std::vector<std::string> started;   // "job:argument" of every job start

int record_job(const char* name, const char* argument) {
  started.push_back(std::string(name) + ":" + argument);
  return 1;
}

// Runs each test in the fresh home of ConfigHome, with the six jobs replaced by recorders. Tests
// can therefore check which jobs would start, in which order and with which argument, without
// running any of them.
class Cron : public ConfigHome {
 protected:
  void SetUp() override {
    // Must come first: it enters the temporary directory in which the tests then create their
    // files by relative names.
    ConfigHome::SetUp();
    started.clear();
    cron_setjob(job_beacon, [](const char* a) { return record_job("beacon", a); });
    cron_setjob(job_purge, [](const char* a) { return record_job("purge", a); });
    cron_setjob(job_forward, [](const char* a) { return record_job("forward", a); });
    cron_setjob(job_postfwd, [](const char* a) { return record_job("postfwd", a); });
    cron_setjob(job_reorg, [](const char* a) { return record_job("reorg", a); });
    cron_setjob(job_import, [](const char* a) { return record_job("import", a); });
  }

  // a local time: 2024-06-02 (a Sunday) at the given hour and minute
  static std::tm at(int hour, int minute, int weekday = 0, int day = 2, int month = 6) {
    std::tm t{};
    // tm_year counts from 1900, so 124 is 2024; tm_mon counts from 0, hence month - 1 below.
    t.tm_year = 124;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    // Taken as given, not worked out from the date: a caller that changes the day must pass the
    // fitting weekday, as at(4, 5, 1, 3) does for Monday, 3 June.
    t.tm_wday = weekday;
    return t;
  }
};

// Covers single values, lists, ranges and their mix. An unreadable part matches nothing but does
// not spoil the rest of its list, so "3,x" still matches 3.
TEST_F(Cron, TimeFields) {
  struct {
    const char* field;
    std::vector<int> match, no_match;
  } cases[] = {
      {"*", {0, 7, 59}, {}},
      {"5-10", {5, 6, 10}, {4, 11}},
      {"0,30", {0, 30}, {15, 31}},
      {"1-3,7", {1, 2, 3, 7}, {0, 4, 6, 8}},
      {"0,15,30,45", {0, 15, 45}, {14, 46}},
      {"7", {7}, {17, 0}},
      {"", {}, {0}},
      {"x", {}, {0}},
      {"3,x", {3}, {0}},
  };
  for (const auto& c : cases) {
    for (int v : c.match) EXPECT_EQ(cronmatch(c.field, v), 1) << c.field << " " << v;
    for (int v : c.no_match) EXPECT_EQ(cronmatch(c.field, v), 0) << c.field << " " << v;
  }
}

TEST_F(Cron, LineRulesAndCommands) {
  write_file("crontab.vrn",
             "# 6 * * * * beacon\n"          // 1: not an entry (hash sign)
             "6 * * * *\n"                   // 2: 9 characters: not an entry
             "6 * * * * \n"                  // 3: a tenth character, but five words
             "* * * * beacon\n"              // 4: five words: syntax
             "6 * * * * BEACON\n"            // 5: any case
             "5 * * * * forward\n"           // 6: other minute
             "6 * * * 0 postfwd\n"           // 7: Sunday
             "6 * * * 1 purge\n"             // 8: Monday
             "6 12 2 6 * reorg  B U\n"       // 9: reorg with its steps
             "6 12 3 6 * reorg X\n"          // 10: other day
             "* * * 7 * purge\n"             // 11: other month
             "6   12\t2 6 0 mybatch.x more\n");  // 12: batch and import "mybatch"
  write_file("mybatch.imp", "");
  crontab(at(12, 6));
  EXPECT_EQ(started, (std::vector<std::string>{"beacon:", "postfwd:", "reorg:B U",
                                               "import:mybatch.imp"}));
  std::string t = traces();
  EXPECT_NE(t.find("crontab: syntax line 3"), std::string::npos) << t;
  EXPECT_NE(t.find("crontab: syntax line 4"), std::string::npos) << t;
  EXPECT_EQ(t.find("syntax line 2"), std::string::npos);
}

TEST_F(Cron, MissingCrontabIsCreatedWithTheDefaults) {
  // One call both writes the file and acts on it: at 03:05 the purge line of the new defaults
  // already starts its job.
  crontab(at(3, 5));
  EXPECT_EQ(read_file("crontab.vrn"),
            "*    * * * * minute\n0,30 * * * * halfhour\n1,31 * * * * beacon\n"
            "3,33 * * * * forward\n5    2 * * * postfwd\n5    3 * * * purge\n"
            "35   3 * * * save\n5    4 * * 0 reorg\n0,15,30,45 * * * * quarter\n");
  EXPECT_NE(traces().find("cron: crontab.vrn generated"), std::string::npos);
  EXPECT_EQ(started, std::vector<std::string>{"purge:"});
  started.clear();
  // 04:05 on Sunday matches the reorg line with weekday 0; the same time on Monday must add
  // nothing. 03:33 then matches "3,33" of the forward line, leaving exactly two starts.
  crontab(at(4, 5, 0));
  crontab(at(4, 5, 1, 3));
  crontab(at(3, 33, 1, 3));
  EXPECT_EQ(started, (std::vector<std::string>{"reorg:", "forward:"}));
}

TEST_F(Cron, JobWithoutItsSubsystemIsTracedNotDropped) {
  // Takes back the recorder set by SetUp; the next test gets it again from its own SetUp.
  cron_setjob(job_forward, nullptr);
  write_file("crontab.vrn", "* * * * * forward\n");
  crontab(at(1, 1));
  EXPECT_TRUE(started.empty());
  EXPECT_NE(traces().find("cron: forward not available"), std::string::npos);
}

TEST_F(Cron, HourlyChecksOfTheBoxAddress) {
  struct {
    const char* address;
    const char* trace;   // null: the checks pass
  } cases[] = {
      {"N0CALL.#MN.USA.NOAM", nullptr},
      {"DB0ABC.#BAY.DEU.EU", nullptr},
      {"OE1XYZ.#W.AUT.EU", nullptr},
      {"DB0ABC.BAY.DEU.EU", "cron: no '.#'in boxaddress DB0ABC.BAY.DEU.EU"},
      {"OE1XYZ.W.AUT.EU", "no '.#'in boxaddress"},
      {"DB0ABC.#BAY.DEU.EURO", "cron: .EURO in boxaddress DB0ABC.#BAY.DEU.EURO"},
      {"MYBOARD.#BAY.DEU.EU", "cron: no valid H-boxaddress MYBOARD.#BAY.DEU.EU"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    std::remove("trace/syslog.vrn");
    std::remove("trace/syslog_r.vrn");
    m = mailbox_params{};
    m.tracelevel = 0;
    std::strcpy(m.boxaddress, c.address);
    std::strcpy(m.boxcall, "DB0ABC");
    std::strcpy(m.infopath, ".");
    std::strcpy(m.userpath, ".");
    homecheck();
    EXPECT_EQ(m.disable, c.trace ? 1 : 0);
    if (c.trace) {
      EXPECT_NE(traces().find(c.trace), std::string::npos) << traces();
    }
  }
}

// A disk found full disables the mailbox; once the space is back the check
// of every minute enables it again, but not over another reason to be
// disabled or over the sysop.
TEST_F(Cron, ADiskFullDisablingEndsWhenTheSpaceIsBack) {
  struct row {
    const char* what;
    std::function<void()> meanwhile;
    int enabled;                       // the check enabled the mailbox
    int disable;                       // afterwards
  };
  const row rows[] = {
      {"space back", [] {}, 1, 0},
      {"bad box address as well", [] { std::strcpy(m.boxaddress, "DB0ABC.BAY.DEU.EU"); homecheck(); }, 0, 1},
      {"sysop enabled it already", [] { m.disable = 0; }, 0, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    m = mailbox_params{};
    m.tracelevel = 0;
    std::strcpy(m.boxaddress, "DB0ABC.#BAY.DEU.EU");
    std::strcpy(m.boxcall, "DB0ABC");
    std::strcpy(m.infopath, ".");
    std::strcpy(m.userpath, "gone");   // no free space to be found there
    std::system("rm -rf gone");
    homecheck();
    ASSERT_EQ(m.disable, 1);
    EXPECT_EQ(diskspace_recheck(), 0);   // still no space
    EXPECT_EQ(m.disable, 1);
    mkdir("gone", 0755);
    r.meanwhile();
    EXPECT_EQ(diskspace_recheck(), r.enabled);
    EXPECT_EQ(m.disable, r.disable);
    if (r.enabled) {
      EXPECT_NE(traces().find("homecheck: disk space back, mailbox enabled"), std::string::npos);
    }
  }
}

TEST_F(Cron, DemoInstallationPassesTheHourlyChecks) {
  write_file("init.vrn", read_file(VARNUMA_SOURCE_DIR "/dist/init.vrn"));
  // Fills m from the copied init.vrn, so homecheck below judges the shipped settings instead of
  // values set by hand.
  parload();
  EXPECT_STREQ(m.boxcall, "N0CALL");
  EXPECT_EQ(m.disable, 0);
  EXPECT_STREQ(m.mycall[0], "N0CALL-8");
  EXPECT_TRUE(exists("init.bak"));
  // The fixture creates only "trace" and "msg", so these two directories must come from parload.
  EXPECT_TRUE(exists("info") && exists("user"));
  homecheck();
  EXPECT_EQ(m.disable, 0) << traces();
}

TEST_F(Cron, MissingCheckNumbersStartTheirRebuild) {
  m = mailbox_params{};
  m.tracelevel = 0;
  std::strcpy(m.boxaddress, "N0CALL.#MN.USA.NOAM");
  write_file("check.vrn", "x");
  homecheck();
  EXPECT_EQ(started, std::vector<std::string>{"reorg:n"});
  started.clear();
  write_file("checknum.vrn", "x");
  homecheck();
  EXPECT_TRUE(started.empty());
}

TEST_F(Cron, BatchFileRunsWithItsOutputAndImportFile) {
  write_file("job.bat", "echo hello\necho oops >&2\n");
  write_file("job.imp", "");
  // The name is given in upper case with an extension, yet job.bat runs: case and extension do not
  // matter. Standard output and standard error land in separate files.
  runbatch("JOB.anything");
  EXPECT_EQ(read_file("job.out"), "hello\n");
  EXPECT_EQ(read_file("job.err"), "oops\n");
  EXPECT_EQ(started, std::vector<std::string>{"import:job.imp"});
  EXPECT_NE(traces().find("runbatch: job.bat"), std::string::npos);
  // a name is never part of the command
  write_file("it's;touch x.bat", "echo quoted\n");
  // The quote and the semicolon would end the name and begin a second command if a shell read them
  // as syntax.
  runbatch("it's;touch x");
  EXPECT_EQ(read_file("it's;touch x.out"), "quoted\n");
  // A file x would mean that the text after the semicolon had run as a command.
  EXPECT_FALSE(exists("x"));
}

TEST_F(Cron, OnePassOfTheCronTask) {
  m = mailbox_params{};
  m.tracelevel = 0;
  std::strcpy(m.boxaddress, "N0CALL.#MN.USA.NOAM");
  std::strcpy(m.infopath, ".");
  std::strcpy(m.userpath, ".");
  write_file("crontab.vrn", "* * * * * purge\n");
  write_file("startup.bat", "echo up\n");
  run_as_task([] {
    int id = crond();
    ASSERT_GT(id, 0);
    EXPECT_STREQ(t_name(id), "crond");
    t_delay(3600);   // start-up and the first pass
    killtask(id, 0);
  });
  EXPECT_EQ(read_file("startup.out"), "up\n");
  EXPECT_EQ(started, std::vector<std::string>{"purge:"});
  EXPECT_NE(traces().find("mbcron: started"), std::string::npos);
  EXPECT_EQ(m.disable, 0);   // the hourly checks ran on the first pass and passed
}

}  // namespace
