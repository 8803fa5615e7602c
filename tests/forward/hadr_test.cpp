// The hierarchical address database: learning from R: lines (new records,
// older lines, neighbour counts), expansion, hadrtime, the white-pages
// update, PATH and FIND, the rebuild and the conversion; damaged records,
// chains and hash files; hostile R: lines; kills at every write step.
#include "forward/hadr.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <functional>
#include <string>
#include "forward/forward_fixture.h"
#include "forward/routing.h"
#include "forward/bid.h"
#include "util/callsign.h"
#include "util/time.h"

namespace {

// Fixture whose helpers each enter a task of their own, so a test calls them from outside one;
// within a task a test calls the database functions directly. Everything passes through the files
// hadr4.vrn (records) and hadrhash.vrn (chain heads) in the test home.
struct Hadr : ForwardHome {
  void SetUp() override {
    ForwardHome::SetUp();
    m.hadrstore = 2;
    std::strcpy(m.boxheader, "Munich");
    load_fwd("DB0AAA\n     WW\nDB0BBB\n     WW\n");
    in_task([] { hadr_load(); });
  }
  // The switch and the probe are globals that outlive a test, so both are reset before the base
  // class takes the home down.
  void TearDown() override {
    m.hadrstore = 0;
    hadr_probe = nullptr;
    ForwardHome::TearDown();
  }
  // Learns one R: line as received from partner via.
  static void learn(const std::string& line, const char* via = "DB0AAA", int hops = 1, int origin = 0) {
    std::string l = line, v = via;
    in_task([&] {
      session_t* s = current_session;
      // The session stands in for a received mail: fwdfrom becomes the neighbour's callsign in the
      // record, toboard its last board, and personal = 0 makes the mail a bulletin.
      std::strcpy(s->mail.fwdfrom, v.c_str());
      std::strcpy(s->mail.toboard, "SAT");
      std::strcpy(s->mail.bid, "123DB0XYZ");
      s->personal = 0;
      update_hadr(l.c_str(), hops, origin);
    });
  }
  // Looks an address up and gives a copy of its record. The copy starts zeroed, so an empty haddr
  // means nothing was found; number, when given, receives the record number, 0 for none.
  static hadr_t record(const char* address, unsigned* number = nullptr) {
    hadr_t rec{};
    std::string a = address;
    in_task([&] {
      unsigned n = find_hadr(a.c_str(), rec, 0);
      if (number) *number = n;
    });
    return rec;
  }
  // Builds the head of an R: line in UTC, to the minute: 1798812420 gives "R:270101/1407z ". The
  // dropped seconds can make the line up to 59 seconds older than t.
  static std::string rline(std::time_t t, const std::string& rest) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    char head[32];
    std::snprintf(head, sizeof head, "R:%02d%02d%02d/%02d%02dz ", tm.tm_year % 100, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min);
    return head + rest;
  }
  // expand_hadr rewrites its argument in place, so the address goes into a 40-byte buffer with
  // room to grow.
  static std::string expanded(const char* address, int level) {
    char a[40];
    std::snprintf(a, sizeof a, "%s", address);
    in_task([&] { expand_hadr(a, level); });
    return a;
  }
};

}  // namespace

TEST_F(Hadr, LearningFromRLines) {
  std::time_t now = nowutc();
  learn(rline(now - 600, "@:DB0XYZ.#NRW.DEU.EU [Town of Xyz] FBB7.00 LT:030 $:123DB0XYZ"), "DB0AAA", 2, 1);
  unsigned n = 0;
  hadr_t r = record("DB0XYZ", &n);
  EXPECT_EQ(n, 1u);
  EXPECT_STREQ(r.haddr, "DB0XYZ.#NRW.DEU.EU");
  EXPECT_STREQ(r.rheader, "[Town of Xyz] FBB7.00 ");
  EXPECT_STREQ(r.nbcall[0], "DB0AAA");
  EXPECT_EQ(r.nbcount[0], 1);
  EXPECT_EQ(r.nbhops[0], 2);
  // The expected delay is the line's age of 600 seconds plus 7200; the tolerance of 60 absorbs the
  // seconds rline drops.
  EXPECT_NEAR(r.nbdelay[0], 600 + 7200, 60);
  EXPECT_EQ(r.bulletins, 1);
  EXPECT_STREQ(r.lastboard, "SAT");
  EXPECT_STREQ(r.lastbid, "123DB0XYZ");
  // an older line only counts: the address and the neighbours stay
  learn(rline(now - 7200, "@:DB0XYZ.#WRONG.EU"), "DB0BBB", 1, 1);
  r = record("DB0XYZ");
  EXPECT_STREQ(r.haddr, "DB0XYZ.#NRW.DEU.EU");
  EXPECT_EQ(r.bulletins, 2);
  EXPECT_EQ(r.nbcall[1][0], 0);
  // the 51st update through one neighbour halves every count
  for (int i = 0; i < 49; i++) learn(rline(now, "@:DB0XYZ.#NRW.DEU.EU"), "DB0AAA");
  learn(rline(now, "@:DB0XYZ.#NRW.DEU.EU"), "DB0BBB");
  EXPECT_EQ(record("DB0XYZ").nbcount[0], 50);
  // Halving is integer division over all slots: DB0AAA goes to 25, and DB0BBB's single count
  // becomes 0.
  learn(rline(now, "@:DB0XYZ.#NRW.DEU.EU"), "DB0AAA");
  r = record("DB0XYZ");
  EXPECT_EQ(r.nbcount[0], 25);
  EXPECT_EQ(r.nbcount[1], 0);
  // Records are 1024 bytes and numbering starts at 1, so one station makes a file of two. The hash
  // file has a fixed size: 65536 heads of two bytes each.
  EXPECT_EQ(file_size("hadr4.vrn"), 2 * 1024);
  EXPECT_EQ(file_size("hadrhash.vrn"), 131072);
  // hadrtime ignores case and gives 0 for a station without a record.
  in_task([] { EXPECT_GT(hadrtime("db0xyz"), 0); EXPECT_EQ(hadrtime("DB0NON"), 0); });
}

TEST_F(Hadr, HostileRLinesMakeNoBadRecord) {
  std::time_t now = nowutc();
  const std::string lines[] = {
      "R:240514/1000z @:" + std::string(200, 'A'),     // over-long, no callsign
      "R:991399/9999z @:DB0BAD.EU",                     // garbage date
      "R:240514/1000z no address at all",
      "R:240514/1000z @:\x01\x02\x03",
      "R:240514/1000z @:EU.DEU",                        // an area, not a mailbox
      "R:240514/1000z @:DB0ABCDEFG.EU",                 // a first component too long
      "R:240514/1000z @:-.",
      "R:",
      "R:240514/1000z @",
  };
  for (const std::string& l : lines) {
    // Each line is learned at every length from empty to complete, so the parser meets an end of
    // text at each position.
    for (std::size_t n = 0; n <= l.size(); n++) learn(l.substr(0, n));
  }
  // only DB0BAD (with an unknown time) and the cut forms of it made records
  std::string data = read_file("hadr4.vrn");
  // Reads the raw file rather than asking find_hadr, so a bad record that no lookup would reach is
  // noticed too. Record 0 holds no station and is skipped.
  for (std::size_t off = 1024; off + 1024 <= data.size(); off += 1024) {
    const hadr_t* r = reinterpret_cast<const hadr_t*>(data.data() + off);
    // The length is bounded by the 40-byte field, because a damaged record might lack its
    // terminator.
    std::string key(r->haddr, strnlen(r->haddr, 40));
    key = key.substr(0, key.find('.'));
    in_task([&] { EXPECT_TRUE(callvalid(key.c_str())) << key; });
  }
  // The complete line is the last of its prefixes, so its address must have replaced any shorter
  // form stored under the same callsign.
  EXPECT_STREQ(record("DB0BAD").haddr, "DB0BAD.EU");
  (void)now;
}

TEST_F(Hadr, Expansion) {
  learn(rline(nowutc(), "@:DB0XYZ.#NRW.DEU.EU"));
  learn(rline(nowutc(), "@:F6ABC.#LYO.FRA.EURO"));
  learn(rline(nowutc(), "@:DB0SHT.EU"));
  // No record is learned for DB0TST, so its expansion in the table cannot come from the database.
  // The SSID must match the configured one: DB0TST-1 is expanded, DB0TST-5 stays as it is.
  m.mycall_count = 1;
  std::strcpy(m.mycall[0], "DB0TST-1");
  struct {
    const char* in;
    int level;
    const char* out;
  } cases[] = {
      {"db0xyz", 2, "DB0XYZ.#NRW.DEU.EU"},
      {"DB0XYZ.EU", 2, "DB0XYZ.EU"},                 // dotted: level 2 leaves it
      {"DB0XYZ.EU", 3, "DB0XYZ.#NRW.DEU.EU"},        // level 3 replaces it
      {"DB0XYZ", 1, "DB0XYZ"},
      {"DB0SHT", 3, "DB0SHT"},                       // the stored one has no more than 9 characters
      {"F6ABC", 2, "F6ABC.#LYO.FRA.EU"},             // ".EURO" ends in ".EU"
      {"X.EUROPA", 2, "X.EUROPA"},
      {"DB0NON", 3, "DB0NON"},
      {"DB0TST", 2, "DB0TST.#BAY.DEU.EU"},           // the own callsign
      {"DB0TST-1", 2, "DB0TST.#BAY.DEU.EU"},
      {"DB0TST-5", 2, "DB0TST-5"},
  };
  for (const auto& c : cases) EXPECT_EQ(expanded(c.in, c.level), c.out) << c.in << " " << c.level;
  // With the store off, expansion does nothing, even at level 3 and with the record still on disk.
  m.hadrstore = 0;
  EXPECT_EQ(expanded("DB0XYZ", 3), "DB0XYZ");
}

TEST_F(Hadr, OwnRecordAndWhitePages) {
  std::strcpy(m.sysopcall, "DL1SYS");
  m.mycall_count = 1;
  std::strcpy(m.mycall[0], "DB0TST");
  // No neighbour and a hop count of -1 are used for the box's own line. It carries no bracket
  // text, so the header checked below must be built from the configuration, with "Munich" from
  // SetUp.
  learn(rline(nowutc(), "@:DB0TST.#BAY.DEU.EU"), "", -1, 0);
  hadr_t r = record("DB0TST");
  EXPECT_STREQ(r.rheader, "[Munich] VARNUMA1.03");
  EXPECT_STREQ(r.wpsysop, "DL1SYS");
  EXPECT_STREQ(r.hwaddr, "DB0TST");
  EXPECT_EQ(r.bversion, 10);
  learn(rline(nowutc() - 100, "@:DB0XYZ.#NRW.DEU.EU"));
  hadr_wp b{};
  std::strcpy(b.haddr, "DB0XYZ.#NRW.DEU.EU");
  std::strcpy(b.sysop, "dl9abc");
  std::strcpy(b.proto, "AX25");
  std::strcpy(b.addr, "DB0XYZ-8");
  std::strcpy(b.versiontext, "7.00");
  b.version = 3;
  b.time = nowutc();
  b.hops = 2;
  // Starting at -1 keeps a call that never ran from passing as the expected 0.
  int first = -1, again = -1;
  in_task([&] {
    // The entry is 100 seconds newer than the R: line and is taken, with the sysop's callsign
    // turned to upper case. The same entry again has an equal time and changes nothing.
    first = wpupdate_hadr(b);
    again = wpupdate_hadr(b);   // not newer: nothing
  });
  EXPECT_EQ(first, 3);
  EXPECT_EQ(again, 0);
  r = record("DB0XYZ");
  EXPECT_STREQ(r.wpsysop, "DL9ABC");
  EXPECT_STREQ(r.hwaddr, "DB0XYZ-8");
}

TEST_F(Hadr, PathAndFind) {
  // The only route is a region, so PATH must first find the full address of DB0XYZ in the database
  // and then match .#NRW to reach DB0AAA.
  load_fwd("DB0AAA\n     .#NRW.DEU.EU\n");
  learn(rline(nowutc() - 60, "@:DB0XYZ.#NRW.DEU.EU [Xyz town BBS] $:X"), "DB0AAA", 1, 1);
  std::string path, find, empty, none, browse;
  in_task([&] {
    session_t* s = current_session;
    s->sendmode = 0;
    s->options = 0;
    // Message texts appear here as T and their number. Mode 1 is PATH and mode 2 is FIND; a
    // leading @ and lower case are accepted.
    path = output_of([] { showpath("@ db0xyz", 1); });
    find = output_of([] { showpath("DB0XYZ", 2); });
    empty = output_of([] { showpath("  ", 1); });
    none = output_of([] { showpath("OE1XYZ", 1); });
    // With option S the argument is a search text, so "xyz" matches inside the address instead of
    // having to be a whole callsign.
    s->options = fwdopt('S');
    browse = output_of([] { showpath("xyz", 1); });
  });
  EXPECT_EQ(path, "T12T14DB0AAA \n") << path;
  EXPECT_NE(find.find("H-Addr:      DB0XYZ.#NRW.DEU.EU\n"), std::string::npos) << find;
  EXPECT_NE(find.find("Neighbour Count Update +Delay Hops\nDB0AAA      1"), std::string::npos) << find;
  EXPECT_NE(find.find("Bulletins:   1\n"), std::string::npos) << find;
  EXPECT_EQ(empty, "T17");
  EXPECT_EQ(none, "T12T13");
  EXPECT_NE(browse.find("DB0XYZ.#NRW.DEU.EU"), std::string::npos) << browse;
  EXPECT_NE(browse.find("1 searched, 1 found.\n"), std::string::npos) << browse;
}

TEST_F(Hadr, RebuildKeepsWhatIsRecentAndDropsTheRest) {
  std::time_t now = nowutc();
  learn(rline(now, "@:DB0NEW.#NRW.DEU.EU"));
  learn(rline(now, "@:DB0OLD.#NRW.DEU.EU"));
  learn(rline(now, "@:DB0WPK.#NRW.DEU.EU"));
  learn(rline(now, "@:DB0DEL.#NRW.DEU.EU"));
  // Ages a record by writing it back under its own number. The address is unchanged, so the record
  // stays in its hash chain.
  auto set = [&](const char* call, std::time_t header, std::time_t wp) {
    unsigned n = 0;
    hadr_t r = record(call, &n);
    r.headerdate = static_cast<uint32_t>(header);
    r.wptime = static_cast<uint32_t>(wp);
    in_task([&] { put_hadr(n, r); });
  };
  set("DB0OLD", now - 181 * 86400, now - 721 * 86400);
  set("DB0WPK", now - 181 * 86400, now - 700 * 86400);
  std::string edited;
  in_task([&] {
    current_session->options = fwdopt('D');
    edit_hadr("DB0DEL");
    current_session->options = fwdopt('A');
    edited = output_of([] { edit_hadr("DB0EDT.#BAY.DEU.EU"); });
    reorghadr();
  });
  EXPECT_NE(edited.find("H-Addr:      DB0EDT.#BAY.DEU.EU"), std::string::npos) << edited;
  EXPECT_STREQ(record("DB0NEW").haddr, "DB0NEW.#NRW.DEU.EU");
  EXPECT_STREQ(record("DB0WPK").haddr, "DB0WPK.#NRW.DEU.EU");
  EXPECT_STREQ(record("DB0EDT").haddr, "DB0EDT.#BAY.DEU.EU");
  EXPECT_EQ(record("DB0OLD").haddr[0], 0);
  // Four learned and one added, less DB0OLD and the deleted DB0DEL, leaves three records behind
  // record 0.
  EXPECT_EQ(file_size("hadr4.vrn"), 4 * 1024);
  EXPECT_FALSE(file_exists("hadrs.$$$"));
  EXPECT_NE(traces().find("3 hadrs, 0 errors"), std::string::npos);
}

TEST_F(Hadr, DamagedFilesAreReadSafely) {
  learn(rline(nowutc(), "@:DB0XYZ.#NRW.DEU.EU"));
  learn(rline(nowutc(), "@:DB0ABC.#NRW.DEU.EU"));
  std::string data = read_file("hadr4.vrn");
  // unterminated texts in record 1
  std::memset(&data[1024 + offsetof(hadr_t, haddr)], 'X', 1024 - offsetof(hadr_t, haddr));
  // Six characters without a terminator: the address runs on into the X bytes that fill the rest
  // of the record.
  std::memcpy(&data[1024 + offsetof(hadr_t, haddr)], "DB0XYZ", 6);
  // record 2 points at itself
  uint16_t self = 2;
  std::memcpy(&data[2048 + offsetof(hadr_t, next)], &self, 2);
  write_file("hadr4.vrn", data);
  hadr_t r = record("DB0XYZ");
  // One less than the field sizes of 40 and 50: the reader must put a terminator in the last byte,
  // or strnlen would give the full size.
  EXPECT_EQ(strnlen(r.haddr, 40), 39u);
  EXPECT_EQ(strnlen(r.hwaddr, 50), 49u);
  EXPECT_NE(traces().find("corrupt record 1"), std::string::npos);
  record("DB0NOT");   // walks whatever chain its hash names, never endlessly
  // a chain head beyond the end of the file
  std::string hash = read_file("hadrhash.vrn");
  uint16_t h = bidhash("DB0QQQ"), far = 60000;
  // Heads are two bytes each, so the one for hash h lies at 2 * h. Record 60000 is far outside a
  // file of three.
  std::memcpy(&hash[2 * h], &far, 2);
  write_file("hadrhash.vrn", hash);
  // Starts at 1 so that the 0 expected below must have come from the lookup.
  unsigned n = 1;
  record("DB0QQQ", &n);
  EXPECT_EQ(n, 0u);
  learn(rline(nowutc(), "@:DB0QQQ.EU"));   // a broken chain gets no new record
  EXPECT_EQ(file_size("hadr4.vrn"), 3 * 1024);
  // a hash file of the wrong size is rebuilt from the records at the next start
  write_file("hadrhash.vrn", "short");
  in_task([] { hadr_load(); });
  EXPECT_EQ(file_size("hadrhash.vrn"), 131072);
  // The old heads are gone, so this record can be found only through the rebuilt ones.
  EXPECT_STREQ(record("DB0ABC").haddr, "DB0ABC.#NRW.DEU.EU");
  EXPECT_NE(traces().find("relinked"), std::string::npos);
}

TEST_F(Hadr, ConversionFromTheOldFormat) {
  // Old records are 256 bytes, so this is an empty record 0 and one station as record 1. The zero
  // fill also terminates the texts copied in below.
  std::string old(512, '\0');
  std::memcpy(&old[256], "DB0OLD.#NRW.DEU.EU", 18);
  std::memcpy(&old[256 + 40], "DB0AAA", 6);
  old[256 + 75] = 7;                           // count of slot 0
  old[256 + 135] = 4;                          // bulletins
  std::memcpy(&old[256 + 147], "[old header]", 12);
  uint16_t next = 0;
  // The chain link is the last two bytes of an old record; 0 ends the chain.
  std::memcpy(&old[256 + 254], &next, 2);
  // SetUp has already run hadr_load, so the current files are removed to leave only the old format
  // for the next load.
  unlink("hadr4.vrn");
  unlink("hadrhash.vrn");
  write_file("hadr2.vrn", old);
  std::string hash(131072, '\0');
  uint16_t h = bidhash("DB0OLD"), one = 1;
  std::memcpy(&hash[2 * h], &one, 2);
  write_file("hadrhash.vrn", hash);
  in_task([] { hadr_load(); });
  EXPECT_EQ(file_size("hadr4.vrn"), 2048);
  hadr_t r = record("DB0OLD");
  EXPECT_STREQ(r.haddr, "DB0OLD.#NRW.DEU.EU");
  EXPECT_STREQ(r.nbcall[0], "DB0AAA");
  EXPECT_EQ(r.nbcount[0], 7);
  EXPECT_EQ(r.bulletins, 4);
  EXPECT_STREQ(r.rheader, "[old header]");
}

namespace {

hadr_step kill_step;
void kill_probe(hadr_step step) {
  // SIGKILL cannot be caught, so no cleanup or flushing runs and the files stay exactly as they
  // were at that step.
  if (step == kill_step) raise(SIGKILL);
}

// Runs body in a child process that dies at step, and tells whether it did. If the step is never
// reached the child exits normally and the result is false, so a test cannot pass without the
// kill. The probe is set in the child alone.
bool killed_at(hadr_step step, const std::function<void()>& body) {
  // Empties the stdio buffers before the fork, so that output waiting in them is not written by
  // both processes.
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    kill_step = step;
    hadr_probe = kill_probe;
    body();
    // Leaves without returning into the test runner, which would otherwise go on running in the
    // child as well.
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

}  // namespace

TEST_F(Hadr, KilledWhileLearningOrRebuilding) {
  learn(rline(nowutc(), "@:DB0XYZ.#NRW.DEU.EU"));
  std::string data = read_file("hadr4.vrn"), hash = read_file("hadrhash.vrn");
  for (hadr_step step : {hadr_step::record_written, hadr_step::hash_written}) {
    // Both files go back to the state with DB0XYZ alone, so each step starts from the same
    // matching pair.
    write_file("hadr4.vrn", data);
    write_file("hadrhash.vrn", hash);
    ASSERT_TRUE(killed_at(step, [] { learn(rline(nowutc(), "@:DB0NEW.#NRW.DEU.EU")); }));
    in_task([] { hadr_load(); });
    // whatever step it died at, the address can be learned and found afterwards
    learn(rline(nowutc(), "@:DB0NEW.#NRW.DEU.EU"));
    EXPECT_STREQ(record("DB0NEW").haddr, "DB0NEW.#NRW.DEU.EU") << static_cast<int>(step);
    EXPECT_STREQ(record("DB0XYZ").haddr, "DB0XYZ.#NRW.DEU.EU") << static_cast<int>(step);
  }
  for (hadr_step step : {hadr_step::rebuilt, hadr_step::renamed_data, hadr_step::renamed_hash}) {
    write_file("hadr4.vrn", data);
    write_file("hadrhash.vrn", hash);
    learn(rline(nowutc(), "@:DB0NEW.#NRW.DEU.EU"));
    // Here DB0NEW is stored before the kill and not learned again afterwards, so the rebuild
    // itself must lose nothing. A kill at renamed_data is the delicate case, since data and hash
    // are replaced one after the other.
    ASSERT_TRUE(killed_at(step, [] { in_task([] { reorghadr(); }); }));
    in_task([] { hadr_load(); });
    EXPECT_STREQ(record("DB0NEW").haddr, "DB0NEW.#NRW.DEU.EU") << static_cast<int>(step);
    EXPECT_STREQ(record("DB0XYZ").haddr, "DB0XYZ.#NRW.DEU.EU") << static_cast<int>(step);
    // The load after the kill must also clear away or use up the temporary hash file.
    EXPECT_FALSE(file_exists("hadrhash.$$$"));
  }
}
