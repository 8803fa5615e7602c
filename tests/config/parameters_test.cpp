// Tests of the mailbox parameters: the parser (abbreviations, corrections,
// comments in the file and typed), parsave/parload round trip, the start-up
// load with missing, damaged and migrated files.
#include "config/hooks.h"
#include "config/parameters.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <cstring>
#include <functional>
#include "config_fixture.h"
#include "kernel/mainloop.h"
#include "kernel/params.h"
#include "kernel/task.h"

namespace {

// The tests feed parameter lines to mbinitbef or write a whole init.vrn for parload, then compare
// the values in m, the file that parsave writes and the traces. Each test starts from reset(),
// which loads a file with just a valid box address, so the other values are the defaults. parload
// may itself save the file, which is why many tests look at the disk right after a load. The
// values in m and the files in the home directory are shared state, so the tables call reset() or
// clear the files before each row.
class Parameters : public ConfigHome {
 protected:
  void SetUp() override {
    ConfigHome::SetUp();
    reset();
  }

  // A valid starting point: the defaults with a real box address, no traces.
  static void reset() {
    // Without a valid callsign in the address nothing would be saved. Tracing is turned down after
    // the load, because parload sets it to its default of 1, and the trace files are removed last
    // so that a test finds just what it caused itself.
    write_file("init.vrn", "boxaddress N0CALL.#MN.USA.NOAM\n");
    parload();
    m.tracelevel = 0;
    std::remove("trace/syslog.vrn");
    std::remove("trace/syslog_r.vrn");
  }

  // mbinitbef on a copy of the text
  static int line(const char* text, int fromfile) {
    // mbinitbef is given a writable buffer, not the literal. fromfile is 1 for a line as read from
    // init.vrn and 0 for one typed by the sysop; the two differ in how comments and the box
    // address are treated.
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, "%s", text);
    return mbinitbef(buffer, fromfile);
  }

  // Bit 0 stands for A, bit 1 for B and so on, so the result is in alphabetical order whatever
  // order the letters were typed in: "cat" sets bits 0, 2 and 19 and gives "ACT".
  static std::string letters(uint32_t set) {
    std::string s;
    for (int bit = 0; bit < 32; bit++)
      if (set & (1u << bit)) s += static_cast<char>('A' + bit);
    return s;
  }
};

// accepted is the expected return value of mbinitbef. It says that the key was recognised, not
// that the value was taken as it stood: a corrected value still gives 1. check looks at m after
// the line has been processed.
struct parse_case {
  const char* line;
  int fromfile;
  int accepted;
  std::function<bool()> check;
  const char* trace;   // expected trace text, or null
};

TEST_F(Parameters, LinesSelectKeysByAbbreviationAndCorrectValues) {
  // A number is reduced to 16 bits where the field has that size: 65537 becomes 1, and 40000 in
  // the signed userquota becomes -25536. Text that is no number counts as 0. Option letters are
  // added to the defaults, so "defidir xyz" just adds X, and characters other than letters are
  // skipped. A semicolon starts a comment in the file but belongs to the value when typed. A key
  // without a value leaves the default, and mycall keeps at most four calls of nine characters.
  const parse_case cases[] = {
      // abbreviations: the first keyword in table order that begins with the word
      {"PA 100", 0, 1, [] { return m.paclen == 100; }, nullptr},
      {"DEF (%c)>", 0, 1, [] { return !std::strcmp(m.defprompt, "(%c)>"); }, nullptr},
      {"P 5", 0, 1, [] { return true; }, nullptr},   // PURGEHOUR: accepted, no effect
      {"boxadress dl1abc-3.#bay.deu.eu", 1, 1,
       [] { return !std::strcmp(m.boxaddress, "DL1ABC-3.#BAY.DEU.EU") &&
                   !std::strcmp(m.boxcall, "DL1ABC"); }, nullptr},
      {"disablex 0", 0, 0, [] { return true; }, nullptr},
      {"nosuchkey 1", 1, 0, [] { return true; }, nullptr},
      {"=5", 0, 0, [] { return true; }, nullptr},
      {"fwdssid=9", 0, 1, [] { return m.fwdssid == 9; }, nullptr},
      {" , fwdssid , = 10", 0, 1, [] { return m.fwdssid == 10; }, nullptr},
      {"sysopcall dl1abc", 0, 1, [] { return !std::strcmp(m.sysopcall, "DL1ABC"); }, nullptr},
      {"defcmd l", 0, 1, [] { return !std::strcmp(m.defcmd, "L"); }, nullptr},
      {"tracelevel 3", 0, 1, [] { return m.tracelevel == 3; }, nullptr},
      {"watchdog 1", 0, 1, [] { return m.watchdog == 1; }, nullptr},
      {"timeoutwarning 0", 0, 1, [] { return m.timeoutwarning == 0; }, nullptr},
      {"timeslot 9", 1, 1, [] { return m.timeslot == 2; }, nullptr},   // written only
      // 16-bit numbers
      {"fwdssid 65537", 1, 1, [] { return m.fwdssid == 1; }, nullptr},
      {"userquota 40000", 1, 1, [] { return m.userquota == 40000 - 65536; }, nullptr},
      {"sysopbell -1", 1, 1, [] { return m.sysopbell == 65535; }, nullptr},
      {"fwdtimeout abc", 1, 1, [] { return m.fwdtimeout == 0; }, nullptr},
      // corrections
      {"paclen 30", 1, 1, [] { return m.paclen == 0; },
       "mbinitbef: paclen only between 40-255 or 0"},
      {"paclen 256", 1, 1, [] { return m.paclen == 0; }, "paclen only between"},
      {"paclen 0", 1, 1, [] { return m.paclen == 0; }, nullptr},
      {"minpaclen 10", 1, 1, [] { return m.minpaclen == 40; }, "minpaclen too small, now 40"},
      {"maxpaclen 300", 1, 1, [] { return m.maxpaclen == 256; }, "maxpaclen too big, now 256"},
      {"infolife 0", 1, 1, [] { return m.infolife == 999; }, nullptr},
      {"userlife 0", 1, 1, [] { return m.userlife == 999; }, nullptr},
      {"oldestfwd 0", 1, 1, [] { return m.oldestfwd == 999; }, nullptr},
      {"oldestbeacon 0", 1, 1, [] { return m.oldestbeacon == 1; }, nullptr},
      {"oldestbeacon 1001", 1, 1, [] { return m.oldestbeacon == 1; }, nullptr},
      {"oldestbeacon 1000", 1, 1, [] { return m.oldestbeacon == 1000; }, nullptr},
      {"maxbids 100", 1, 1, [] { return m.maxbids == 131072; }, nullptr},
      {"maxbids -5", 1, 1, [] { return m.maxbids == 131072; }, nullptr},
      {"maxbids 1000000", 1, 1, [] { return m.maxbids == 1000000; }, nullptr},
      {"bidoffset 4", 1, 1, [] { return m.bidoffset == 0; }, nullptr},
      {"ltquery 3", 1, 1, [] { return m.ltquery == 0; }, nullptr},
      {"tellmode 7", 1, 1, [] { return m.tellmode == 2; }, nullptr},
      {"callformat 5", 1, 1, [] { return m.callformat == 0; }, nullptr},
      // comments, sections, empty values
      {"boxheader My box ; comment", 1, 1, [] { return !std::strcmp(m.boxheader, "My box"); },
       nullptr},
      {"boxheader My box ; comment", 0, 1,
       [] { return !std::strcmp(m.boxheader, "My box ; comment"); }, nullptr},
      {"boxheader a\tb\x01" "c", 1, 1, [] { return !std::strcmp(m.boxheader, "a b c"); }, nullptr},
      {"   ; only a comment", 1, 1, [] { return true; }, nullptr},
      {"[section]", 1, 1, [] { return true; }, nullptr},
      {"", 0, 1, [] { return true; }, nullptr},
      {"boxheader", 1, 1, [] { return !std::strcmp(m.boxheader, "Varnuma"); }, nullptr},
      {"mycall ;", 1, 1, [] { return m.mycall_count == 2; }, nullptr},
      {"defidir xyz", 1, 1, [] { return letters(m.listopt[lo_idir]) == "ADEKLMWXYZ"; }, nullptr},
      {"defps a1b-c", 0, 1, [] { return letters(m.listopt[lo_ps]) == "ABC"; }, nullptr},
      {"mycall n0call-1 n0call-2 n0call-3 n0call-4 n0call-5", 1, 1,
       [] { return m.mycall_count == 4 && !std::strcmp(m.mycall[3], "N0CALL-4"); }, nullptr},
      {"mycall abcdefghijkl", 1, 1,
       [] { return m.mycall_count == 1 && !std::strcmp(m.mycall[0], "ABCDEFGHI"); }, nullptr},
      {"boxheader x", 1, 1, [] { return !std::strcmp(m.boxheader, "x"); }, nullptr},
  };
  for (const parse_case& c : cases) {
    SCOPED_TRACE(c.line);
    // Rows would otherwise influence each other, for instance through a minpaclen left over from
    // the row before, and an old trace could satisfy the search below.
    reset();
    EXPECT_EQ(line(c.line, c.fromfile), c.accepted);
    EXPECT_TRUE(c.check());
    if (c.trace) {
      EXPECT_NE(traces().find(c.trace), std::string::npos) << traces();
    }
  }
}

// Every range correction at its edges: the value stored, and the level-2
// trace of the corrections that are traced (none for the others).
TEST_F(Parameters, RangeCorrectionsAtTheirEdges) {
  // long long holds each field's value unchanged, from negative numbers up to the 4294967295 of
  // maxbids, so one type serves the whole table. The lambdas capture nothing and therefore convert
  // to the plain function pointer.
  struct correction {
    const char* line;
    long long (*stored)();
    long long expected;
    const char* trace;   // the whole trace text, or null: nothing traced
  };
  const auto paclen = [] { return static_cast<long long>(m.paclen); };
  const auto minpaclen = [] { return static_cast<long long>(m.minpaclen); };
  const auto maxpaclen = [] { return static_cast<long long>(m.maxpaclen); };
  // A limit is tried with the last value accepted and the first one refused. With minpaclen at its
  // default of 40, maxpaclen 41 stands and 40 is replaced. Negative lengths count as too small,
  // not as large unsigned numbers. 65536 is cut to 0 before the check: paclen may be 0, so nothing
  // is traced, while oldestbeacon turns the 0 into 1.
  const correction cases[] = {
      {"infolife 0", [] { return static_cast<long long>(m.infolife); }, 999, nullptr},
      {"infolife 1", [] { return static_cast<long long>(m.infolife); }, 1, nullptr},
      {"userlife 0", [] { return static_cast<long long>(m.userlife); }, 999, nullptr},
      {"userlife 65535", [] { return static_cast<long long>(m.userlife); }, 65535, nullptr},
      {"oldestfwd 0", [] { return static_cast<long long>(m.oldestfwd); }, 999, nullptr},
      {"oldestfwd 7", [] { return static_cast<long long>(m.oldestfwd); }, 7, nullptr},
      {"oldestbeacon 0", [] { return static_cast<long long>(m.oldestbeacon); }, 1, nullptr},
      {"oldestbeacon 1000", [] { return static_cast<long long>(m.oldestbeacon); }, 1000, nullptr},
      {"oldestbeacon 1001", [] { return static_cast<long long>(m.oldestbeacon); }, 1, nullptr},
      {"oldestbeacon 65536", [] { return static_cast<long long>(m.oldestbeacon); }, 1, nullptr},
      {"maxbids 131071", [] { return static_cast<long long>(m.maxbids); }, 131072, nullptr},
      {"maxbids 131072", [] { return static_cast<long long>(m.maxbids); }, 131072, nullptr},
      {"maxbids 4294967295", [] { return static_cast<long long>(m.maxbids); }, 4294967295, nullptr},
      {"bidoffset 3", [] { return static_cast<long long>(m.bidoffset); }, 3, nullptr},
      {"bidoffset 4", [] { return static_cast<long long>(m.bidoffset); }, 0, nullptr},
      {"ltquery 2", [] { return static_cast<long long>(m.ltquery); }, 2, nullptr},
      {"ltquery 3", [] { return static_cast<long long>(m.ltquery); }, 0, nullptr},
      {"tellmode 0", [] { return static_cast<long long>(m.tellmode); }, 0, nullptr},
      {"tellmode 3", [] { return static_cast<long long>(m.tellmode); }, 2, nullptr},
      {"callformat 2", [] { return static_cast<long long>(m.callformat); }, 2, nullptr},
      {"callformat 3", [] { return static_cast<long long>(m.callformat); }, 0, nullptr},
      {"paclen 39", paclen, 0, "paclen only between 40-255 or 0"},
      {"paclen 40", paclen, 40, nullptr},
      {"paclen 255", paclen, 255, nullptr},
      {"paclen 256", paclen, 0, "paclen only between 40-255 or 0"},
      {"paclen -1", paclen, 0, "paclen only between 40-255 or 0"},
      {"paclen 65536", paclen, 0, nullptr},   // the low 16 bits: 0
      {"minpaclen 39", minpaclen, 40, "minpaclen too small, now 40"},
      {"minpaclen -40", minpaclen, 40, "minpaclen too small, now 40"},
      {"minpaclen 40", minpaclen, 40, nullptr},
      {"minpaclen 200", minpaclen, 200, nullptr},
      {"maxpaclen 256", maxpaclen, 256, nullptr},
      {"maxpaclen 257", maxpaclen, 256, "maxpaclen too big, now 256"},
      {"maxpaclen 41", maxpaclen, 41, nullptr},
      {"maxpaclen 40", maxpaclen, 256, "maxpaclen <= minpaclen, now 256"},
      {"maxpaclen -1", maxpaclen, 256, "maxpaclen <= minpaclen, now 256"},
  };
  for (const correction& c : cases) {
    SCOPED_TRACE(c.line);
    reset();
    EXPECT_EQ(line(c.line, 0), 1);
    EXPECT_EQ(c.stored(), c.expected);
    std::string t = read_file("trace/syslog.vrn");
    if (c.trace) {
      // The line end belongs to the search text, so a longer message that merely begins the same
      // does not pass.
      EXPECT_NE(t.find(std::string("mbinitbef: ") + c.trace + "\r\n"), std::string::npos) << t;
      // First and last occurrence being at the same place means that one correction was traced,
      // without a second one set off by it.
      EXPECT_EQ(t.find("mbinitbef"), t.rfind("mbinitbef")) << t;   // only that one
    } else {
      EXPECT_EQ(t.find("mbinitbef"), std::string::npos) << t;
    }
  }
}

// The file written from the defaults, whole: the section lines, every key in
// its place and format, callformat and bidoffset left out while 0. The
// start-up save runs before the mycall list is completed.
TEST_F(Parameters, DefaultsAreWrittenInTheCanonicalLayout) {
  // The expected file is split around the mycall line, the one line that differs between the two
  // saves compared below.
  const std::string head =
      "; --- mailbox ---\n"
      "boxaddress N0CALL.#MN.USA.NOAM\n"
      "boxheader Varnuma\n"
      "sysopcall N0CALL\n"
      "savebroken 0\n"
      "infopath info\n"
      "userpath user\n"
      "fspath off\n"
      "remerase 1\n"
      "maxbids 262144\n"
      "; --- packet interface ---\n";
  // An empty letter set is written as its key and a blank, as with defps, while the empty mycall
  // list has no blank after the key.
  const std::string tail =
      "fwdssid 8\n"
      "; --- timers ---\n"
      "infolife 999\n"
      "userlife 999\n"
      "oldestfwd 30\n"
      "oldestbeacon 1\n"
      "fwdtimeout 60\n"
      "usrtimeout 0\n"
      "holdtime 0\n"
      "; --- logging ---\n"
      "tracelevel 1\n"
      "fwdtrace 0\n"
      "eraselog 0\n"
      "hadrstore 2\n"
      "; --- system ---\n"
      "disable 1\n"
      "sfonly 0\n"
      "usvsense 0\n"
      "watchdog 6\n"
      "timeslot 2\n"
      "dosinput 1\n"
      "sysopbell 0\n"
      "crtsave 0\n"
      "pcisutc 0\n"
      "stimeoffset 1\n"
      "scrolldelay 1\n"
      "; --- user constraints ---\n"
      "paclen 0\n"
      "minpaclen 40\n"
      "maxpaclen 256\n"
      "mailbeacon 1\n"
      "altboardinfo 0\n"
      "timeoutwarning 1\n"
      "nounknownroute 0\n"
      "asklogin 0\n"
      "smoothheader 0\n"
      "userquota 0\n"
      "maxlogins 0\n"
      "userpw 1\n"
      "readlock 0\n"
      "createboard 1\n"
      "nopurge 0\n"
      "ltquery 0\n"
      "m_filter off\n"
      "; --- server ---\n"
      "tellmode 2\n"
      "oldumail 0\n"
      "; --- user defaults ---\n"
      "defstatus 0\n"
      "defprompt (%b)-->\n"
      "defcmd D\n"
      "defhelp 2\n"
      "deflines 0\n"
      "deflf 0\n"
      "defidir ADEKLMWYZ\n"
      "defudir ADKLMTWYZ\n"
      "defilist ABDJQTWXY\n"
      "defulist ABDJQTWXY\n"
      "defiread ABDEILMPRTUWYZ\n"
      "defuread ABDEILMPRTUWYZ\n"
      "defcheck ABDEJLMWY\n"
      "defps \n"
      "defrea 0\n"
      "defhold 0\n";
  // This is the file that parload saved inside reset(). It has tracelevel 1 because reset() lowers
  // the value in memory afterwards.
  EXPECT_EQ(read_file("init.vrn"), head + "mycall\n" + tail);
  // The default is put back, otherwise the second save would write 0 and differ in more than the
  // mycall line.
  m.tracelevel = 1;
  parsave();
  EXPECT_EQ(read_file("init.vrn"), head + "mycall N0CALL-8 N0CALL-7\n" + tail);
}

TEST_F(Parameters, MaxpaclenNotAboveMinpaclenBecomes256) {
  // The order counts: against the default minimum of 40 a maxpaclen of 100 would be accepted.
  line("minpaclen 120", 1);
  line("maxpaclen 100", 1);
  EXPECT_EQ(m.maxpaclen, 256);
  EXPECT_NE(traces().find("maxpaclen <= minpaclen, now 256"), std::string::npos);
}

TEST_F(Parameters, TypedBoxAddressWithValidCallEnablesTheBox) {
  // The mailbox is switched on when the address is typed and also holds a valid callsign. The
  // first two lines each lack one of these conditions, and the third meets both.
  m.disable = 1;
  line("boxaddress MYCALL.#BAY.DEU.EU", 0);   // no valid callsign
  EXPECT_EQ(m.disable, 1);
  line("boxaddress DB0ABC.#BAY.DEU.EU", 1);   // from the file: no switch
  EXPECT_EQ(m.disable, 1);
  line("boxaddress DB0ABC.#BAY.DEU.EU", 0);
  EXPECT_EQ(m.disable, 0);
}

TEST_F(Parameters, CallformatThatRejectsTheBoxCallBecomes2) {
  // The address comes first because callformat is checked against the box call already stored.
  // MYCALL does not pass as a callsign under format 1, so the format gives way and not the
  // address.
  line("boxaddress MYCALL.#BAY.DEU.EU", 1);
  line("callformat 1", 1);
  EXPECT_EQ(m.callformat, 2u);
  EXPECT_NE(traces().find("box callformat wrong, not saved"), std::string::npos);
}

TEST_F(Parameters, PathsAreLowerCaseWithSlashesAndCreated) {
  // Backslashes become slashes and the one at the end is dropped. The directory has to exist once
  // the line is processed, its parent box included.
  line("infopath BOX\\Info\\", 1);
  EXPECT_STREQ(m.infopath, "box/info");
  struct stat st;
  EXPECT_EQ(stat("box/info", &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  line("userpath C:\\BOX\\USER\\", 0);
  EXPECT_STREQ(m.userpath, "c:/box/user");
}

TEST_F(Parameters, SaveAndLoadGiveTheSameFile) {
  // The lines cover text, number, path and letter set values, among them two that have to survive
  // the trip unharmed: brackets inside boxheader, which are no section line there, and a negative
  // stimeoffset.
  const char* typed[] = {"boxheader Test box [1]", "sysopcall dl1abc", "callformat 2",
                         "infopath boards", "fspath /srv/files", "maxbids 500000",
                         "bidoffset 2", "mycall db0abc-1 db0abc-2 db0abc-3", "userlife 120",
                         "disable 0", "paclen 120", "m_filter filter.sh", "defprompt %c de %m>",
                         "defidir q", "defps cat", "stimeoffset -2", "pcisutc 1"};
  // A refused line ends the test at once and names itself, since the comparisons below would fail
  // in less obvious ways.
  for (const char* t : typed) ASSERT_EQ(line(t, 0), 1) << t;
  parsave();
  std::string saved = read_file("init.vrn");
  // A result of 0 means that the file begins with this block. callformat and bidoffset now appear
  // in it, as they are no longer 0.
  EXPECT_EQ(saved.find("; --- mailbox ---\nboxaddress N0CALL.#MN.USA.NOAM\nboxheader Test box [1]\n"
                       "sysopcall DL1ABC\ncallformat 2\nsavebroken 0\ninfopath boards\n"
                       "userpath user\nfspath /srv/files\nremerase 1\nmaxbids 500000\n"
                       "bidoffset 2\n; --- packet interface ---\n"
                       "mycall DB0ABC-1 DB0ABC-2 DB0ABC-3\nfwdssid 8\n"),
            0u) << saved;
  // The newlines on both sides make the search cover a whole line. Q has joined the default
  // letters, and "cat" is written in alphabetical order.
  EXPECT_NE(saved.find("\ndefidir ADEKLMQWYZ\n"), std::string::npos);
  EXPECT_NE(saved.find("\ndefps ACT\n"), std::string::npos);
  EXPECT_NE(saved.find("\ndefcheck ABDEJLMWY\n"), std::string::npos);
  EXPECT_NE(saved.find("\nstimeoffset -2\n"), std::string::npos);
  EXPECT_TRUE(saved.ends_with("\ndefrea 0\ndefhold 0\n"));

  // The save moved the previous file to init.bak, which therefore lacks the new header.
  EXPECT_EQ(read_file("init.bak").find("boxheader Test box [1]"), std::string::npos);
  struct stat before;
  ASSERT_EQ(stat("init.vrn", &before), 0);

  // a start with nothing changed reads the file and writes nothing
  m = mailbox_params{};
  m.tracelevel = 0;
  parload();
  EXPECT_EQ(read_file("init.vrn"), saved);
  EXPECT_STREQ(m.boxheader, "Test box [1]");
  EXPECT_EQ(m.maxbids, 500000u);
  EXPECT_EQ(m.mycall_count, 3);
  EXPECT_EQ(m.stimeoffset, -2);
  EXPECT_EQ(m.disable, 0);
  struct stat after;
  ASSERT_EQ(stat("init.vrn", &after), 0);
  // Equal contents would not show whether the file was rewritten. A save puts a new file in place,
  // which would have another inode number.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_FALSE(exists("init.$$$"));
  // a change is saved, the previous version kept as init.bak
  line("paclen 100", 0);
  parsave();
  EXPECT_NE(read_file("init.vrn").find("\npaclen 100\n"), std::string::npos);
  EXPECT_EQ(read_file("init.bak"), saved);
}

// A missing init.vrn (a kill between the two renames of an older version,
// or a lost file) is taken from the newest complete copy, and logged.
TEST_F(Parameters, AMissingInitFileIsRecovered) {
  // This copy comes from a real save and so has the complete layout. The older one is typed by
  // hand to have a header that tells the two apart.
  line("boxheader newest", 0);
  parsave();
  std::string newest = read_file("init.vrn");
  std::string older = "boxaddress N0CALL.#MN.USA.NOAM\nboxheader older\n";
  // tmp and bak say whether init.$$$ and init.bak exist at the start; tmp_complete is of interest
  // just when tmp is set. A null from means that no recovery may be reported.
  struct row {
    bool tmp, tmp_complete, bak;
    const char* header;   // the boxheader the start runs with
    const char* from;
  };
  // init.$$$ is preferred as the newer copy, but not when it is incomplete. init.bak is accepted
  // with its two lines, so the shortness of a file alone does not rule it out there.
  const row rows[] = {
      {true, true, true, "newest", "init.$$$"},
      {true, false, true, "older", "init.bak"},    // the new copy was cut short
      {false, false, true, "older", "init.bak"},
      {true, true, false, "newest", "init.$$$"},
      {true, false, false, "Varnuma", nullptr},    // nothing usable: the defaults
  };
  for (const row& r : rows) {
    // parload creates some of these files itself, so what the previous row left behind must go
    // before the next combination is set up.
    for (const char* f : {"init.vrn", "init.$$$", "init.bak"}) std::remove(f);
    // Half of the text lacks the last sections, as after a write that was interrupted.
    if (r.tmp) write_file("init.$$$", r.tmp_complete ? newest : newest.substr(0, newest.size() / 2));
    if (r.bak) write_file("init.bak", older);
    std::remove("trace/syslog.vrn");
    m = mailbox_params{};
    m.tracelevel = 0;
    parload();
    EXPECT_STREQ(m.boxheader, r.header) << r.header << r.tmp << r.tmp_complete << r.bak;
    std::string t = traces();
    if (r.from) {
      EXPECT_NE(t.find(std::string("init.vrn missing, taken from ") + r.from), std::string::npos) << t;
      // The recovered settings must be on disk under the regular name, not just in memory, so that
      // the next start finds them.
      EXPECT_NE(read_file("init.vrn").find(std::string("boxheader ") + r.header), std::string::npos);
    } else {
      EXPECT_EQ(t.find("init.vrn missing"), std::string::npos) << t;
    }
  }
}

TEST_F(Parameters, DefaultsWriteNothingWhileTheBoxCallIsInvalid) {
  std::remove("init.vrn");
  // With init.bak left in place the load would recover from it and not run on the defaults.
  std::remove("init.bak");
  parload();
  EXPECT_FALSE(exists("init.vrn"));
  // The default address is a placeholder whose call is not valid. That blocks the save, leaves the
  // mycall list empty and keeps the mailbox disabled until a real address is entered.
  EXPECT_STREQ(m.boxaddress, "MYCALL.#BAY.DEU.EU");
  EXPECT_STREQ(m.boxcall, "MYCALL");
  EXPECT_EQ(m.mycall_count, 0);
  EXPECT_EQ(m.disable, 1);
  EXPECT_EQ(m.maxbids, 262144u);
  EXPECT_EQ(letters(m.listopt[lo_iread]), "ABDEILMPRTUWYZ");
  EXPECT_NE(traces().find("parsave: BOXADDR not specified, not saved"), std::string::npos);
}

// The kernel reads these parameters before init.vrn is read, from the
// record's initial values: they must be the defaults the table sets.
TEST_F(Parameters, KernelInitialValuesAreTheDefaults) {
  std::remove("init.vrn");
  parload();
  // This record has been through no load, so it shows the values in force before init.vrn is read.
  // A default changed in one place but not in the other makes the comparison fail.
  const mailbox_params initial{};
  EXPECT_EQ(m.tracelevel, initial.tracelevel);
  EXPECT_EQ(m.watchdog, initial.watchdog);
  EXPECT_EQ(m.timeslot, initial.timeslot);
  EXPECT_EQ(m.timeoutwarning, initial.timeoutwarning);
  EXPECT_EQ(m.usvsense, initial.usvsense);
}

TEST_F(Parameters, MycallCompletion) {
  // One configured call keeps its place and the second is filled in with SSID 7. With none
  // configured, as in the second half, the list becomes SSIDs 8 and 7.
  write_file("init.vrn", "boxaddress N0CALL.#MN.USA.NOAM\nmycall n0call-3\n");
  parload();
  ASSERT_EQ(m.mycall_count, 2);
  EXPECT_STREQ(m.mycall[0], "N0CALL-3");
  EXPECT_STREQ(m.mycall[1], "N0CALL-7");
  write_file("init.vrn", "boxaddress N0CALL.#MN.USA.NOAM\n");
  parload();
  ASSERT_EQ(m.mycall_count, 2);
  EXPECT_STREQ(m.mycall[0], "N0CALL-8");
  EXPECT_STREQ(m.mycall[1], "N0CALL-7");
}

TEST_F(Parameters, DefreaIsWrittenBackOnceAndClearedAfterStartUp) {
  // The start-up save still writes the 1, then the value in memory is cleared. The next save
  // therefore writes 0, and the setting holds for a single start.
  write_file("init.vrn", "boxaddress N0CALL.#MN.USA.NOAM\ndefrea 1\n");
  parload();
  EXPECT_NE(read_file("init.vrn").find("\ndefrea 1\n"), std::string::npos);
  EXPECT_EQ(m.defrea, 0);
  parsave();
  EXPECT_NE(read_file("init.vrn").find("\ndefrea 0\n"), std::string::npos);
}

TEST_F(Parameters, DamagedInitFileIsReadLineByLine) {
  // This line has 316 characters, more than is read for one value. The remainder must be discarded
  // and not read as a further line: TAIL may not be traced as an unknown key, and the last line
  // must still be reported as number 8.
  std::string overlong = "boxheader " + std::string(300, 'h') + " TAIL\n";
  std::string file = "boxaddress N0CALL.#MN.USA.NOAM\n"
                     "unknown key here\n" +
                     overlong +
                     "paclen\n"
                     "\x01\x02\xff\xfe garbage\n"
                     "userlife 12@ NUL\n"
                     "fwdssid 3\r\n"
                     "another unknown\n";
  // The placeholder is exchanged for a NUL here because a NUL inside the literal would have ended
  // the string. The number before it is still read, giving 12.
  file[file.find('@')] = '\0';
  write_file("init.vrn", file);
  parload();
  // The header is cut to 59 characters. The other checks show that a bad line does not keep the
  // lines after it from being read, and that a CR does not spoil a number.
  EXPECT_EQ(m.boxheader, std::string(59, 'h'));
  EXPECT_EQ(m.paclen, 0);
  EXPECT_EQ(m.userlife, 12u);
  EXPECT_EQ(m.fwdssid, 3u);
  std::string t = traces();
  EXPECT_NE(t.find("ini: line 2: unknown key here"), std::string::npos) << t;
  EXPECT_NE(t.find("ini: line 8: another unknown"), std::string::npos) << t;
  EXPECT_EQ(t.find("TAIL"), std::string::npos);
}

TEST_F(Parameters, OldFileNameIsTakenOverWhenNewer) {
  write_file("init.vrn", "boxaddress N0CALL.#MN.USA.NOAM\nboxheader old\n");
  write_file("vrn.ini", "boxaddress N0CALL.#MN.USA.NOAM\nboxheader migrated\n");
  // Both files have just been written, so their times could be equal. Setting init.vrn far back
  // makes vrn.ini the newer one for certain; the access time is left alone.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
  utimensat(AT_FDCWD, "init.vrn", times, 0);
  parload();
  EXPECT_STREQ(m.boxheader, "migrated");
  // The old name must be gone, or it could be taken over again at a later start.
  EXPECT_FALSE(exists("vrn.ini"));
}

TEST_F(Parameters, FailedSaveLeavesTheOldFile) {
  std::string before = read_file("init.vrn");
  // A directory of that name makes the fopen for writing fail. As the text goes to this temporary
  // name first, init.vrn has not been touched by then.
  mkdir("init.$$$", 0755);   // the temporary file cannot be created
  line("boxheader changed", 0);
  parsave();
  EXPECT_EQ(read_file("init.vrn"), before);
  EXPECT_NE(traces().find("mbparsave: fopen errno="), std::string::npos);
  rmdir("init.$$$");
}

TEST_F(Parameters, OwnAddressEntryIsRefreshedOnLoadAndSave) {
  // A static variable can be used in the lambda without a capture. It is set to 0 separately,
  // since the initial value would apply once per process and not per run of the test.
  static int refreshed;
  refreshed = 0;
  config_hooks.hadr_refresh_own = [] { refreshed++; };
  parload();                  // once by the start-up save, once after the mycall list
  EXPECT_EQ(refreshed, 2);
  parsave();
  EXPECT_EQ(refreshed, 3);
  // An empty box call stops parsave before it writes, and the refresh belongs to a completed save,
  // so the counter stays at 3.
  m.boxcall[0] = 0;           // nothing saved, nothing refreshed
  parsave();
  EXPECT_EQ(refreshed, 3);
  // config_hooks outlives the test, so the hook is taken out again and later tests do not call it.
  config_hooks.hadr_refresh_own = nullptr;
}

}  // namespace
