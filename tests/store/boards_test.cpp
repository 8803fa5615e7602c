// Board tree: bulletin.vrn loading (numbers, nesting, skipped and refused
// lines, the table limit), its exact layout and order on saving, the
// directory scan, the board lookup with its session fields and hostile
// names, the completion of shortened leaf names, mkboard / rmboard / mvboard codes, lifetimes and the limits
// overview.
#include "store/boards.h"

#include <set>
#include "store/hooks.h"
#include "store/index.h"
#include "store/store_fixture.h"

namespace {

// Writes bulletin.vrn files or directories into a temporary store, runs the board calls inside a
// task and compares the global tree table, the session's board fields, the return codes and the
// files left on disk. Most tests start with load(), which replaces the list file and the table, so
// the steps after it build on a known tree. Rows and calls within one test often share that tree,
// and their order then matters. Saved files are compared byte for byte, with this header as their
// first two lines.
const char* const header = "; Varnuma Bulletin Listfile\n;\n";

class Boards : public StoreHome {
 protected:
  // Puts the header before the given lines, so a test states board lines only, then has readtree
  // fill the table from the file. Leading blanks in the lines matter, as they give the nesting.
  void load(const std::string& lines) {
    write_file("bulletin.vrn", header + lines);
    in_task([] { readtree("info"); });
  }
  // Collects the full names of the first treelen entries. A set drops order and duplicates, so
  // tests that care about order compare the saved file instead.
  static std::set<std::string> names() {
    std::set<std::string> n;
    for (int i = 0; i < treelen; i++) n.insert(tree[i].name);
    return n;
  }
};

TEST_F(Boards, LoadingReadsTheLifetimesOfALine) {
  struct row {
    const char* line;
    int lifetime, minlifetime;
  };
  const row rows[] = {
      {"sat\n", 999, 999},               // both numbers missing
      {"sat         0   5\n", 999, 5},   // lifetime 0 means for ever
      {"sat        20  50\n", 20, 20},   // the minimum never exceeds the lifetime
      {"sat      1000   3\n", 999, 3},   // 1000 and more become 999
      {"sat  x7 y2\n", 7, 2},            // numbers found past other characters
  };
  for (const row& r : rows) {
    load(r.line);
    // Each row loads anew, so a length of 1 also shows that readtree replaces the old table and
    // does not append to it.
    ASSERT_EQ(treelen, 1) << r.line;
    EXPECT_STREQ(tree[0].name, "SAT");
    EXPECT_EQ(tree[0].lifetime, r.lifetime) << r.line;
    EXPECT_EQ(tree[0].minlifetime, r.minlifetime) << r.line;
  }
}

TEST_F(Boards, LoadingNestsByLeadingBlanks) {
  // One more blank goes one level down from the line before, fewer blanks go back up: " dx" after
  // "  kepler" has one blank and so lands under SAT, as SAT/DX.
  load("; comment\nsat\n amsat\n  kepler\n dx\nall\n");
  EXPECT_EQ(names(), (std::set<std::string>{"SAT", "SAT/AMSAT", "SAT/AMSAT/KEPLER", "SAT/DX", "ALL"}));
  EXPECT_EQ(tree[0].leaf, 0);
  int i = findboard("SAT/AMSAT/KEPLER");
  ASSERT_GE(i, 0);
  // leaf is the offset of the last name part within the full name, here 10, the length of
  // "SAT/AMSAT/".
  EXPECT_STREQ(tree[i].name + tree[i].leaf, "KEPLER");
}

TEST_F(Boards, LoadingSkipsUnreachableAndRefusesUnsafeNames) {
  // PACKETX shares its first six characters with PACKET and DL1ABC reads as a callsign, so a
  // lookup would never reach either. The refused "../etc" still counts as the parent of " sub",
  // which is therefore refused too, as ../SUB.
  load("packet\npacketx\ndl1abc\n../etc\n sub\n.hidden\na\\b\nok\n");
  EXPECT_EQ(names(), (std::set<std::string>{"PACKET", "OK"}));
  EXPECT_NE(traces().find("invalid name ../ETC"), std::string::npos);
  EXPECT_NE(traces().find("invalid name ../SUB"), std::string::npos);
  EXPECT_NE(traces().find("invalid name .HIDDEN"), std::string::npos);
}

TEST_F(Boards, LoadingRefusesFullNamesOf18Characters) {
  // VERYLONG/LONGNAME has 8 + 1 + 8 = 17 characters and is kept; a further "/DEEPNAME" makes 26.
  // The edge at exactly 18 is tested with mkboard.
  load("verylong\n longname\n  deepname\n");
  EXPECT_EQ(names(), (std::set<std::string>{"VERYLONG", "VERYLONG/LONGNAME"}));
  EXPECT_NE(traces().find("path VERYLONG/LONGNAME/DEEPNAME too long"), std::string::npos);
}

TEST_F(Boards, LoadingStopsAt800Boards) {
  std::string lines;
  // The names b1000 to b1899 have five characters, so all differ within the six that a lookup
  // compares and only the table limit can stop the loading.
  for (int i = 0; i < 900; i++) lines += "b" + std::to_string(1000 + i) + "\n";
  load(lines);
  // Loading stops one entry below the table size, at 799, which leaves room for one more board by
  // mkboard.
  EXPECT_EQ(treelen, boards_max - 1);
  EXPECT_NE(traces().find("too many directories"), std::string::npos);
}

TEST_F(Boards, SavingWritesTheExactLayoutAndKeepsABackup) {
  load("sat  30 0\n amsat 20 5\n");
  in_task(mbtreesave);
  // The name with its leading blanks fills ten columns, the lifetime is right-aligned in the next
  // three and the minimum in four more.
  EXPECT_EQ(read_file("bulletin.vrn"), std::string(header) + "sat        30   0\n amsat     20   5\n");
  EXPECT_EQ(read_file("bulletin.bak"), std::string(header) + "sat  30 0\n amsat 20 5\n");
  // mkboard saves by itself, so the backup now holds the result of the first save, and the new DX
  // is sorted before SAT.
  in_task([] { EXPECT_EQ(mkboard("/", "dx", 0), 0); });
  EXPECT_EQ(read_file("bulletin.bak"), std::string(header) + "sat        30   0\n amsat     20   5\n");
  EXPECT_EQ(read_file("bulletin.vrn"),
            std::string(header) + "dx         30   0\nsat        30   0\n amsat     20   5\n");
  EXPECT_FALSE(exists("bulletin.$$$"));
}

// '-' comes before '/' in ASCII, so a plain sort would give SAT, SAT-X, SAT/AMSAT. As the file
// shows nesting by blanks only, AMSAT would then be read back as a child of SAT-X. Saving and
// reloading shows that each child stays with its parent.
TEST_F(Boards, SubBoardsFollowTheirParentAlsoBeforeLowerCharacters) {
  load("sat\n");
  in_task([] {
    EXPECT_EQ(mkboard("/", "SAT-X", 0), 0);
    EXPECT_EQ(mkboard("SAT", "AMSAT", 0), 0);
    EXPECT_EQ(mkboard("SAT-X", "KEPLER", 0), 0);
  });
  in_task([] { readtree("info"); });
  EXPECT_EQ(names(), (std::set<std::string>{"SAT", "SAT/AMSAT", "SAT-X", "SAT-X/KEPLER"}));
}

TEST_F(Boards, WithoutListFileTheTreeComesFromTheDirectories) {
  // The parent comes before its child because mkdir makes one level only. The last three must be
  // passed over: a leading dot, a blank in the name, and a name of eleven characters.
  for (const char* d : {"info/sat", "info/sat/amsat", "info/.hidden", "info/bad name", "info/toolongname"})
    mkdir(d, 0755);
  write_file("info/readme", "not a board");
  in_task([] { readtree("info"); });
  EXPECT_EQ(names(), (std::set<std::string>{"SAT", "SAT/AMSAT"}));
  EXPECT_EQ(tree[0].lifetime, 999);
  // The scan also writes the list file, so the next start can load the boards from it.
  EXPECT_EQ(read_file("bulletin.vrn"), std::string(header) + "sat       999   0\n amsat    999   0\n");
}

TEST_F(Boards, LookupFindsABoardByTheFirstSixCharactersOfItsLeaf) {
  load("sat 30 5\n amsat 20 7\nx\n");
  // The part before the last slash does not decide the match: "dx/amsat" finds SAT/AMSAT although
  // no board DX exists. Case and trailing blanks do not matter either.
  for (const char* name : {"sat/amsat", "AMSAT", "dx/amsat", "amsat  "}) {
    in_task([&] {
      EXPECT_GT(lookupboard(name, 0), 0) << name;
      session_t* s = current_session;
      EXPECT_STREQ(s->board, "AMSAT");
      EXPECT_STREQ(s->boardfull, "SAT/AMSAT");
      EXPECT_STREQ(s->boarddir, "info/sat/amsat");
      EXPECT_EQ(s->personal, 0);
      EXPECT_EQ(s->lifetime, 20);
      EXPECT_EQ(s->minlifetime, 7);
    });
  }
  in_task([] {
    // A lookup does not complete short names; that is the work of completeleaf. A failed lookup
    // also leaves boardfull empty, so no earlier board stays selected.
    EXPECT_EQ(lookupboard("AMS", 0), 0);
    EXPECT_EQ(lookupboard("AMSATX", 0), 0);
    EXPECT_STREQ(current_session->boardfull, "");
    current_session->sendmode = 0;
    EXPECT_EQ(lookupboard("X", 0), 0);   // one-letter boards: not for users typing
    EXPECT_GT(lookupboard("X", 1), 0);
    current_session->sendmode = 1;
    EXPECT_GT(lookupboard("X", 0), 0);   // forwarding reaches them
  });
}

TEST_F(Boards, LookupCompletesNamesCutToSixCharacters) {
  load("sat\n satellit\n");
  in_task([] {
    EXPECT_GT(lookupboard("SATELL", 0), 0);
    EXPECT_STREQ(current_session->boardfull, "SAT/SATELLIT");
    // Only six characters are compared, so the nine of SATELLITE match SATELLIT as well.
    EXPECT_GT(lookupboard("SATELLITE", 0), 0);
  });
}

TEST_F(Boards, ShortenedLeafNamesCompleteWhenOnlyOneBoardFits) {
  load("sat\n amsat\n ams2\nkepler\n");
  const struct {
    const char* typed;
    const char* completed;   // "" for leaf_exact, leaf_none or leaf_ambiguous
    int code;
  } cases[] = {{"KEP", "KEPLER", 0},  {"kep", "KEPLER", 0},     {"AMSA", "SAT/AMSAT", 0},
               {"AMS", "", leaf_ambiguous}, {"AMS2", "", leaf_exact}, {"sat", "", leaf_exact},
               {"KEPLERX", "", leaf_none}, {"DX", "", leaf_none}};
  // AMS fits both AMSAT and AMS2 and is ambiguous, while AMSA fits one board. KEPLERX fits none:
  // unlike lookupboard, completeleaf does not cut the typed name to six characters.
  for (const auto& c : cases) {
    int board = completeleaf(c.typed);
    if (c.completed[0]) {
      ASSERT_GE(board, 0) << c.typed;
      EXPECT_STREQ(tree[board].name, c.completed) << c.typed;
    } else {
      EXPECT_EQ(board, c.code) << c.typed;
    }
  }
}

TEST_F(Boards, LookupOfACallsignIsAUserMailbox) {
  in_task([] {
    session_t* s = current_session;
    // Negative results mean a user mailbox: -1 while its directory does not exist, -2 once it
    // does. The directory name is in lower case, the session's names in upper case.
    EXPECT_EQ(lookupboard("dl1xyz", 0), -1);
    EXPECT_STREQ(s->boarddir, "user/dl1xyz");
    EXPECT_STREQ(s->board, "DL1XYZ");
    EXPECT_STREQ(s->boardfull, "DL1XYZ");
    EXPECT_EQ(s->personal, 1);
    EXPECT_EQ(s->lifetime, 60);
    EXPECT_EQ(s->minlifetime, 0);
    mkdir("user/dl1xyz", 0755);
    EXPECT_EQ(lookupboard("DL1XYZ", 0), -2);
  });
}

// No name a user or partner sends can lead outside the info and user path.
TEST_F(Boards, HostileNamesNeverLeaveTheStore) {
  load("sat\n amsat\n");
  // Names such as DL1ABC/.. begin like a callsign, for which lookupboard builds a path below user;
  // the whole name must be refused, not just its tail.
  const char* const hostile[] = {"..",         "../..",      "../../etc", "/etc/passwd", "DL1ABC/..",
                                 "3DA/..",     "3DA../",     "3DA/X",     "SAT/../..",   "a\\..\\b",
                                 "\x01\x02",   "..\n",       "~root",     "DL1/../X",    ""};
  in_task([&] {
    for (const char* name : hostile) {
      // The second argument 1 also admits one-letter boards, so these names meet the wider form of
      // the lookup.
      int rc = lookupboard(name, 1);
      std::string dir = current_session->boarddir;
      EXPECT_EQ(rc, 0) << name;
      EXPECT_EQ(dir.find(".."), std::string::npos) << name;
      EXPECT_TRUE(dir.empty()) << name << " -> " << dir;
    }
    // a known leaf behind a hostile prefix resolves to the table's own path
    EXPECT_GT(lookupboard("../../AMSAT", 1), 0);
    EXPECT_STREQ(current_session->boarddir, "info/sat/amsat");
  });
}

TEST_F(Boards, MkboardReturnsItsCodes) {
  load("sat\n");
  struct row {
    const char* parent;
    const char* name;
    int force;
    int code;
  };
  // The rows run in order on one tree. NEWS is made at the top, so the same leaf under SAT gives 3
  // until force allows it; repeating that gives 3 even with force, as the full name now exists.
  // Code 1 is an unknown parent, 4 an unusable name or a path too long: SAT/NEWS/X/ABCDEFG has 18
  // characters.
  const row rows[] = {
      {"/", "news", 0, 0},          {"nosuch", "x1", 0, 1},     {"/", "ninechars", 0, 4},
      {"/", "", 0, 4},              {"/", "/abs", 0, 4},        {"/", "a/b", 0, 4},
      {"/", "..", 0, 4},            {"/", ".hid", 0, 4},        {"/", "a\\b", 0, 4},
      {"/", "sat", 0, 3},           {"sat", "news", 0, 3},      {"sat", "news", 1, 0},
      {"sat", "news", 1, 3},        {"123456789012345678901", "x", 0, 4},
      {"sat/news", "x", 0, 0},      {"sat/news/x", "abcdefg", 0, 4},   // 18 characters
  };
  in_task([&] {
    for (const row& r : rows) EXPECT_EQ(mkboard(r.parent, r.name, r.force), r.code) << r.parent << " " << r.name;
  });
  EXPECT_EQ(names(), (std::set<std::string>{"SAT", "NEWS", "SAT/NEWS", "SAT/NEWS/X"}));
  int i = findboard("NEWS");
  ASSERT_GE(i, 0);
  EXPECT_EQ(tree[i].lifetime, 30);
  EXPECT_EQ(tree[i].minlifetime, 0);
  EXPECT_FALSE(exists("info/news"));   // made by the first mail
}

TEST_F(Boards, MkboardRefusesBeyond800Boards) {
  std::string lines;
  // Loading takes exactly these 799, so the first mkboard fills the table and the second gets code
  // 2.
  for (int i = 0; i < 799; i++) lines += "b" + std::to_string(1000 + i) + "\n";
  load(lines);
  in_task([] {
    EXPECT_EQ(mkboard("/", "last", 0), 0);
    EXPECT_EQ(mkboard("/", "more", 0), 2);
  });
  EXPECT_NE(traces().find("too many boards more"), std::string::npos);
}

TEST_F(Boards, RmboardKeepsABoardThatHoldsMail) {
  load("news\n");
  mkdir("info/news", 0755);
  write_file("info/news/1ab2cd0", "x");
  in_task([] {
    // Code 2 means the board still holds mail, 1 that there is no such board. The entry must
    // survive the refusal, or the mail would lie in a directory no board names.
    EXPECT_EQ(rmboard("news"), 2);
    EXPECT_EQ(rmboard("nope"), 1);
  });
  EXPECT_GE(findboard("NEWS"), 0);
  unlink("info/news/1ab2cd0");
  in_task([] { EXPECT_EQ(rmboard("NEWS"), 0); });
  EXPECT_EQ(treelen, 0);
  EXPECT_EQ(read_file("bulletin.vrn"), header);
}

TEST_F(Boards, MvboardMovesTheFilesAndTheEntry) {
  load("sat\n amsat 40 2\ndx\n");
  put_mail("info/sat/amsat", t0, mail_spec{});
  write_file("info/sat/amsat/list.vrn", "");
  in_task([] {
    // The refused moves come first and must change nothing: 4 when the board is not found under
    // its parent, 1 when the new parent is unknown.
    EXPECT_EQ(mvboard("sat", "nope", "dx"), 4);
    EXPECT_EQ(mvboard("sat", "amsat", "nosuch"), 1);
    EXPECT_EQ(mvboard("SAT", "AMSAT", "DX"), 0);
  });
  EXPECT_EQ(names(), (std::set<std::string>{"SAT", "DX", "DX/AMSAT"}));
  EXPECT_TRUE(exists("info/dx/amsat/list.vrn"));
  EXPECT_FALSE(exists("info/sat/amsat"));
  std::string name = newmailname(t0);
  // Mail files lie on disk in lower case, so the generated name is converted before the check. The
  // move keeps the file name.
  for (char& c : name) c = static_cast<char>(std::tolower(c));
  EXPECT_TRUE(exists("info/dx/amsat/" + name));
}

TEST_F(Boards, LifetimeCommandClampsAndSaves) {
  load("sat 30 5\n");
  in_task([] {
    // A minimum of -1 becomes 0 and does not keep the old 5; 1500 is cut to 999. In the next call
    // the minimum 40 is lowered to the lifetime 20.
    EXPECT_EQ(output_of([] { boardlifetime("sat", 1500, -1); }), "Lifetime SAT: 999 (min=0) days.\n");
    EXPECT_EQ(output_of([] { boardlifetime("sat", 20, 40); }), "Lifetime SAT: 20 (min=20) days.\n");
    EXPECT_EQ(output_of([] { boardlifetime("nope", 20, 1); }), "Board NOPE not found.\n");
  });
  EXPECT_EQ(read_file("bulletin.vrn"), std::string(header) + "sat        20  20\n");
}

TEST_F(Boards, LimitsOverviewShowsCountsAndLimits) {
  load("sat\ndx\nall\n");
  mkdir("user/dl1abc", 0755);
  // A directory with a leading dot is no mailbox, so u-mailcalls below counts 1, not 2.
  mkdir("user/.x", 0755);
  // The forwarding figures reach the overview through this hook; distinct numbers show that each
  // one lands in its own row and column.
  store_hooks.forward_limits = [](forward_figures* f) {
    *f = forward_figures{3, 24, 10, 250, 200, 3000, 5000, 60000, 42};
  };
  m.maxbids = 30000;
  std::string out;
  in_task([&] { out = output_of(showlimits); });
  // The rows before infomails are compared exactly, columns included. The bids limit prints as
  // 40000 with maxbids at 30000, so it is not the bare parameter.
  EXPECT_EQ(out.substr(0, out.find("infomails")),
            "Item          Current      Limit\n"
            "boardnames         3         800\n"
            "convert            0        1000\n"
            "fwdpartners        3          24\n"
            "fwddest           10         250\n"
            "fwddestlen       200        3000\n"
            "h-addrs         5000       60000\n"
            "bids              42       40000\n"
            "users              0         -\n");
  EXPECT_NE(out.find("u-mailcalls        1        2000\n"), std::string::npos);
  EXPECT_NE(out.find("languages   "), std::string::npos);
}

}  // namespace
