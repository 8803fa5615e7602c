// Index records and list.vrn: the exact 128-byte layout and its variants,
// reading a record back (remaining lifetime, older records), the binary
// search by file name, appending mails with their check-list entries,
// refused and unfinished mails, a torn last record, and preparing a board
// with a damaged, short or missing index.
#include "store/hooks.h"
#include "store/index.h"

#include <set>
#include "store/commit.h"
#include "store/header.h"
#include "store/rebuild.h"
#include "store/store_fixture.h"
#include "util/time.h"

namespace {

// Checks the index from single records up to whole boards. Set-up builds a small board tree, SAT
// with AMSAT below it, and loads it inside a task. The record tests fill the session with
// sample_mail(), turn it into 128 bytes with make_record() and read it back with rec2head(). The
// later tests put real mail files on disk, select a board with lookupboard() and a mail with
// mail_paths(), in that order, and then let appenddirlist() add the record; the last one has
// preparedir() restore a broken index from the mails.
class Index : public StoreHome {
 protected:
  void SetUp() override {
    StoreHome::SetUp();
    // The leading blank puts amsat below sat, which gives the directory info/sat/amsat.
    write_file("bulletin.vrn", "sat\n amsat\n");
    in_task([] { readtree("info"); });
  }
  // The session's mail for the record tests.
  static void sample_mail() {
    session_t* s = current_session;
    std::strcpy(s->board, "SAT");
    s->personal = 0;
    s->lifetime = 30;
    mailheader_t& h = s->mail;
    h = mailheader_t{};
    std::strcpy(h.from, "DL1ABC");
    std::strcpy(h.fwdfrom, "DB0AAA");
    std::strcpy(h.at, "DB0XYZ.#BAY.DEU");
    std::strcpy(h.bid, "1234DB0XYZ");
    std::strcpy(h.flags, "B!!!!!!!!!!!!!!!");
    // The tab is deliberate: a record holds printable text, so it must come out as '.'.
    std::strcpy(h.subject, "Hello\tWorld");
    h.lines = 3;
    h.size = 100;
  }
  static std::string record_text(const index_record& r) {
    return std::string(reinterpret_cast<const char*>(&r), sizeof r);
  }
  static std::vector<index_record> records(const std::string& path) {
    std::string data = read_file(path);
    // The division drops an incomplete record at the end, and the copy below takes whole records
    // only.
    std::vector<index_record> v(data.size() / index_record_size);
    std::memcpy(v.data(), data.data(), v.size() * index_record_size);
    return v;
  }
  static std::string lower(std::string s) {
    // The cast matters because tolower is undefined for negative char values.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }
};

// s must not be longer than n, or the unsigned subtraction wraps round to a huge length.
std::string padded(const std::string& s, std::size_t n) { return s + std::string(n - s.size(), ' '); }

TEST_F(Index, RecordLayout) {
  in_task([] {
    sample_mail();
    index_record r;
    make_record(r, "1ab2cd0");
    std::string lines = dezasc(3, 2), size = dezasc(100, 3);
    // The fields up to '%' take 55 bytes, the two counts 5, '|' with 16 flags and '-' 18, the
    // subject 48 and the line end 2, together 128. The name is stored in upper case, and the
    // address is cut to its first part.
    std::string expected = std::string("1AB2CD0<DL1ABC>SAT     ~DB0AAA@DB0XYZ$1234DB0XYZ  # 30%") +
                           lines + size + "|B!!!!!!!!!!!!!!!-" +
                           padded("Hello.World", 48) + "\r\n";
    EXPECT_EQ(record_text(r), expected);
    EXPECT_TRUE(record_ok(r));
  });
}

TEST_F(Index, RecordVariants) {
  struct row {
    const char* what;
    std::function<void(session_t*)> change;
    std::size_t offset;
    std::string bytes;
  };
  const row rows[] = {
      {"read personal mail", [](session_t* s) {
         std::strcpy(s->board, "DL1XYZ");
         s->personal = 1;
         // The board field has eight characters. A callsign leaves the last one free, and R there
         // says that the addressee has read the mail; the next row expects a blank.
         s->mail.readbyaddressee = 1;
       }, 15, "DL1XYZ R"},
      {"unread personal mail", [](session_t* s) {
         std::strcpy(s->board, "DL1XYZ");
         s->personal = 1;
       }, 15, "DL1XYZ  "},
      {"no lines, no size", [](session_t* s) { s->mail.lines = s->mail.size = 0; }, 54, "%!!!!!|"},
      {"erased", [](session_t* s) { s->mail.erasemark = 'K'; }, 14, "K"},
      {"short address", [](session_t* s) { std::strcpy(s->mail.at, "EU"); }, 30, "@EU    $"},
      {"address cut at -", [](session_t* s) { std::strcpy(s->mail.at, "DB0X-2"); }, 30, "@DB0X  $"},
      {"unlimited", [](session_t* s) { s->lifetime = 999; }, 50, "#999%"},
      {"7plus", [](session_t* s) { s->mail.flags[fl_cont] = '7'; }, 78, "(7+) Hello"},
      {"html", [](session_t* s) { s->mail.flags[fl_cont] = 'H'; }, 78, "(html) Hello"},
      {"binary part", [](session_t* s) {
         // Both marks are set here, and the binary offset wins over the 7plus flag.
         s->mail.binoffset = 500;
         s->mail.flags[fl_cont] = '7';
       }, 78, "(BIN) Hello"},
      {"lines beyond two code characters", [](session_t* s) { s->mail.lines = 20000; }, 55,
       std::string(2, static_cast<char>(33 + 127))},
      {"long subject", [](session_t* s) { std::strcpy(s->mail.subject, std::string(70, 'x').c_str()); },
       78, std::string(48, 'x') + "\r\n"},
  };
  for (const row& x : rows) {
    in_task([&] {
      // Set up afresh for each row, so that the change of one row cannot leak into the next.
      sample_mail();
      x.change(current_session);
      index_record r;
      make_record(r, "1ab2cd0");
      EXPECT_EQ(record_text(r).substr(x.offset, x.bytes.size()), x.bytes) << x.what;
    });
  }
}

TEST_F(Index, SizesAboveOneMebibyteAreKilobytes) {
  in_task([] {
    sample_mail();
    // Above 1048576 bytes the field holds 1048576 plus the size in kilobytes. 1048577 bytes are
    // 1024 whole kilobytes, hence 1048576 + 1024, and reading back gives 1024 * 1024: the odd byte
    // is lost.
    current_session->mail.size = 1048576 + 1;
    index_record r;
    make_record(r, "1ab2cd0");
    EXPECT_EQ(std::string(r.size, 3), dezasc(1048576 + 1024, 3));
    rec2head(r);
    EXPECT_EQ(current_session->mail.size, 1048576);
  });
}

TEST_F(Index, ReadingARecordBack) {
  in_task([] {
    sample_mail();
    index_record r;
    make_record(r, "1ab2cd0");
    // Cleared first, so that the values checked below can only come from the record.
    current_session->mail = mailheader_t{};
    std::time_t t = rec2head(r);
    const mailheader_t& h = current_session->mail;
    EXPECT_EQ(t, f2time("1AB2CD0"));
    EXPECT_STREQ(h.from, "DL1ABC");
    EXPECT_STREQ(h.to, "SAT");
    EXPECT_STREQ(h.fwdfrom, "DB0AAA");
    // A record is not a full copy of the header: the rest of the address is gone, and the tab in
    // the subject stays a dot.
    EXPECT_STREQ(h.at, "DB0XYZ");
    EXPECT_STREQ(h.bid, "1234DB0XYZ");
    EXPECT_STREQ(h.subject, "Hello.World");
    EXPECT_STREQ(h.flags, "B!!!!!!!!!!!!!!!");
    EXPECT_EQ(h.lines, 3);
    EXPECT_EQ(h.size, 100);
    EXPECT_EQ(h.erasemark, 0);
    EXPECT_EQ(current_session->personal, 0);
  });
}

TEST_F(Index, RemainingLifetime) {
  struct row {
    int lifetime;
    int days_old;
    int remaining;
  };
  // The rest is the lifetime minus the age, 30 - 40 = -10, and goes no lower than -99: 10 - 200
  // would be -190. 999 means unlimited and is not counted down.
  const row rows[] = {{30, 40, -10}, {10, 200, -99}, {999, 5000, 999}, {30, 0, 30}, {30, 29, 1}};
  for (const row& x : rows) {
    in_task([&] {
      sample_mail();
      current_session->lifetime = x.lifetime;
      index_record r;
      // The age is not a field of its own; it follows from the time coded in the file name.
      make_record(r, newmailname(nowutc() - std::time_t{x.days_old} * 86400));
      rec2head(r);
      EXPECT_EQ(current_session->mail.ltrequest, x.remaining) << x.lifetime << " " << x.days_old;
    });
  }
}

TEST_F(Index, OlderRecordsWithoutFlags) {
  in_task([] {
    sample_mail();
    std::strcpy(current_session->board, "DL1XYZ");
    index_record r;
    make_record(r, "1ab2cd0");
    char* bytes = reinterpret_cast<char*>(&r);
    // Blanks everything from the '|' at byte 60 up to the line end at 126. Such a record has its
    // subject from byte 61 and no flags, so the type has to come from the board name: a callsign
    // makes it P.
    std::memset(bytes + 60, ' ', 126 - 60);
    std::memcpy(bytes + 61, "Old subject", 11);
    rec2head(r);
    EXPECT_STREQ(current_session->mail.subject, "Old subject");
    EXPECT_STREQ(current_session->mail.flags, "P!!!!!!!!!!!!!!!");
    EXPECT_EQ(current_session->personal, 1);
  });
}

// seek_fname over an index of 100 records, names three slots apart.
TEST_F(Index, SeekByFileName) {
  // The gaps of three slots between the names leave room for queries that fall between two
  // records.
  constexpr int n = 100;
  std::vector<std::string> names;
  mkdir("info/sat", 0755);
  in_task([&] {
    sample_mail();
    std::FILE* f = s_fopen("info/sat/list.vrn", "swb");
    ASSERT_NE(f, nullptr);
    for (int i = 0; i < n; i++) {
      names.push_back(newmailname(t0 + 3 * slot * i));
      index_record r;
      make_record(r, lower(names.back()).c_str());
      std::fwrite(&r, sizeof r, 1, f);
    }
    s_fclose(f);
    f = s_fopen("info/sat/list.vrn", "srb");
    struct query {
      std::string name;
      int found;
      // The record where the file must stand afterwards: the match itself or, if there is none,
      // the place where the name would be inserted, which is n after the last record.
      long position;
    };
    std::vector<query> queries = {
        {names[0], 1, 0}, {names[1], 1, 1}, {names[50], 1, 50}, {names[98], 1, 98}, {names[99], 1, 99},
        {lower(names[63]), 1, 63},                       // case does not matter
        {newmailname(t0 - slot), 0, 0},                   // before the first
        {newmailname(t0 + slot), 0, 1},                   // between the first two
        {newmailname(t0 + 3 * slot * 70 + slot), 0, 71},
        {newmailname(t0 + 3 * slot * n), 0, n},           // after the last
    };
    for (int i = 0; i < n; i++) queries.push_back({names[static_cast<std::size_t>(i)], 1, i});
    for (const query& q : queries) {
      // Starts at a value that is neither answer, so a call that leaves it unset is noticed.
      int found = -1;
      std::time_t newest = seek_fname(f, q.name.c_str(), &found);
      // The result is the time of the last record, whatever name was looked for; an empty index
      // gives 0.
      EXPECT_EQ(newest, f2time(names.back().c_str()));
      EXPECT_EQ(found, q.found) << q.name;
      EXPECT_EQ(std::ftell(f), q.position * 128) << q.name;
    }
    s_fclose(f);
    f = s_fopen("info/sat/empty.vrn", "swb");
    int found = -1;
    EXPECT_EQ(seek_fname(f, names[0].c_str(), &found), 0);
    EXPECT_EQ(found, 0);
    s_fclose(f);
  });
}

TEST_F(Index, MailPathsTakeOnlyMailNames) {
  in_task([] {
    lookupboard("AMSAT", 1);
    session_t* s = current_session;
    EXPECT_EQ(mail_paths("1AB2CD0"), 1);
    EXPECT_STREQ(s->mailname, "1ab2cd0");
    EXPECT_STREQ(s->mailpath, "info/sat/amsat/1ab2cd0");
    // Several of these have the right seven characters and fail on a character such as '/', '.' or
    // a blank; others are too short or too long. After a refusal the path must be empty, or a
    // later step would still work on the mail chosen before.
    for (const char* hostile : {"../../x", "..\\..\\", "1ab/cd0", "1ab2cd", "1ab2cd01", "1ab cd0", ""}) {
      EXPECT_EQ(mail_paths(hostile), 0) << hostile;
      EXPECT_STREQ(s->mailpath, "") << hostile;
    }
  });
}

TEST_F(Index, AppendingNumbersTheMailsAndFillsTheCheckList) {
  std::vector<std::string> names;
  for (int i = 0; i < 3; i++) {
    mail_spec spec;
    spec.bid = "BID" + std::to_string(i);
    spec.subject = "Mail " + std::to_string(i);
    names.push_back(put_mail("info/sat/amsat", t0 + slot * i, spec));
  }
  static std::vector<std::string> stored;
  stored.clear();
  // No BID is known, so no mail can be taken for a duplicate.
  store_hooks.bidlookup = [](char*) -> const char* { return nullptr; };
  store_hooks.bidrein = [](char* bid, const char* file) {
    stored.push_back(std::string(bid) + "=" + file);
    return 1;
  };
  in_task([&] {
    ASSERT_GT(lookupboard("AMSAT", 1), 0);
    for (int i = 0; i < 3; i++) {
      mail_paths(names[static_cast<std::size_t>(i)].c_str());
      // Set by hand after mail_paths() and before the append; it shows up as the (7txt) prefix of
      // the subject below.
      current_session->mail.flags[fl_cont] = '9';   // kept from the storing
      EXPECT_EQ(appenddirlist(), static_cast<unsigned>(i + 1));
    }
  });
  auto list = records("info/sat/amsat/list.vrn");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(std::string(list[2].name, 7), newmailname(t0 + 2 * slot));
  EXPECT_EQ(std::string(list[2].board, 8), "AMSAT   ");
  EXPECT_EQ(std::string(list[2].subject, 12), "(7txt) Mail ");
  auto check = records("check.vrn");
  ASSERT_EQ(check.size(), 3u);
  EXPECT_EQ(record_text(check[1]), record_text(list[1]));
  // One two-byte number for each entry, low byte first: 1, 2, 3. The length is given because the
  // text contains zero bytes.
  EXPECT_EQ(read_file("checknum.vrn"), std::string("\x01\x00\x02\x00\x03\x00", 6));
  // The records and the BID entries use the upper-case form of the names. The address difference
  // is the element's index, so the same times are used again.
  for (std::string& n : names) n = newmailname(t0 + slot * (&n - names.data()));
  EXPECT_EQ(stored, (std::vector<std::string>{"BID0=AMSAT/" + names[0], "BID1=AMSAT/" + names[1],
                                              "BID2=AMSAT/" + names[2]}));
}

TEST_F(Index, PersonalMailStaysOutOfTheCheckList) {
  mail_spec spec;
  spec.to = "DL1XYZ";
  spec.type = 'P';
  spec.readers = "DL1XYZ ";
  std::string name = put_mail("user/dl1xyz", t0, spec);
  in_task([&] {
    // A personal mailbox gives -2 here, where a bulletin board gives a positive number.
    ASSERT_EQ(lookupboard("DL1XYZ", 0), -2);
    mail_paths(name.c_str());
    EXPECT_EQ(appenddirlist(), 1u);
  });
  auto list = records("user/dl1xyz/list.vrn");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(std::string(list[0].board, 8), "DL1XYZ R");
  EXPECT_FALSE(exists("check.vrn"));
}

TEST_F(Index, IncompleteMailsAreRefusedAndDeleted) {
  struct row {
    const char* what;
    std::string content;
  };
  mail_spec good;
  mail_spec no_to;
  no_to.to = "";
  std::string text = mail_text(good);
  std::string unfinished = text;
  // '!' stands for zero in the coded counts, so this is a header whose lines and size were never
  // filled in.
  unfinished.replace(unfinished.find('%'), 6, "%!!!!!");
  const row rows[] = {
      {"no addressee", mail_text(no_to)},
      {"no text", unfinished},
      {"header line only", text.substr(0, text.find('\n') + 1)},
      {"empty file", ""},
  };
  for (const row& r : rows) {
    std::system("rm -rf info/sat/amsat");
    std::string name = put_mail("info/sat/amsat", t0, good);
    // The name comes from a good mail, so mail_paths() accepts it and the content alone causes the
    // refusal.
    write_file("info/sat/amsat/" + name, r.content);
    in_task([&] {
      lookupboard("AMSAT", 1);
      mail_paths(name.c_str());
      EXPECT_EQ(appenddirlist(), 0u) << r.what;
    });
    EXPECT_FALSE(exists("info/sat/amsat/" + name)) << r.what;
  }
  EXPECT_NE(traces().find("add_dirlist: DL1ABC>AMSAT $"), std::string::npos);
}

TEST_F(Index, AMailBeingWrittenIsLeftAlone) {
  std::string name = put_mail("info/sat/amsat", t0, mail_spec{});
  in_task([&] {
    lookupboard("AMSAT", 1);
    mail_paths(name.c_str());
    // While the file is open for writing the append also returns 0, but unlike a broken mail this
    // one must survive, since its writer is not done.
    std::FILE* writer = s_fopen(current_session->mailpath, "sab");
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(appenddirlist(), 0u);
    s_fclose(writer);
  });
  EXPECT_TRUE(exists("info/sat/amsat/" + name));
  EXPECT_EQ(read_file("info/sat/amsat/list.vrn"), "");
}

TEST_F(Index, ATornLastRecordIsCutBeforeAppending) {
  std::string first = put_mail("info/sat/amsat", t0, mail_spec{});
  std::string second = put_mail("info/sat/amsat", t0 + slot, mail_spec{});
  in_task([&] {
    lookupboard("AMSAT", 1);
    mail_paths(first.c_str());
    EXPECT_EQ(appenddirlist(), 1u);
  });
  std::string good = read_file("info/sat/amsat/list.vrn");
  // Leaves 128 + 50 bytes. The 50 must be cut off first, or the new record would start at byte 178
  // and all later ones would be out of step; the mail then gets number 2 and the file 256 bytes.
  write_file("info/sat/amsat/list.vrn", good + good.substr(0, 50));
  in_task([&] {
    lookupboard("AMSAT", 1);
    mail_paths(second.c_str());
    EXPECT_EQ(appenddirlist(), 2u);
  });
  auto list = records("info/sat/amsat/list.vrn");
  ASSERT_EQ(read_file("info/sat/amsat/list.vrn").size(), 256u);
  EXPECT_TRUE(record_ok(list[1]));
  EXPECT_NE(traces().find("corrupt info/sat/amsat/list.vrn"), std::string::npos);
}

TEST_F(Index, AppendWaitsForTheBoardLock) {
  std::string name = put_mail("info/sat/amsat", t0, mail_spec{});
  static bool released;
  released = false;
  in_task([&] {
    t_start(tf_session, 0, [](char*) {
      s_lock("AMSAT");
      t_delay(300);
      released = true;
      s_unlock("AMSAT");
    }, "holder");
    // Lets the holder run and take the lock first; without this the append could finish before
    // there was anything to wait for.
    t_yield(y_always);
    lookupboard("AMSAT", 1);
    mail_paths(name.c_str());
    EXPECT_EQ(appenddirlist(), 1u);
    // Set just before the unlock, so true here proves that the append did not get past the lock
    // early.
    EXPECT_TRUE(released);
  });
}

TEST_F(Index, PrepareRepairsADamagedIndex) {
  for (int i = 0; i < 3; i++) put_mail("info/sat/amsat", t0 + slot * i, mail_spec{});
  struct row {
    const char* what;
    std::string content;   // list.vrn before; "-" for none
    const char* trace;
  };
  std::string bad(128, 'x');
  const row rows[] = {
      {"damaged first record", bad + bad, "kaputt info/sat/amsat/list.vrn"},
      {"too short", std::string(50, ' '), "len0 info/sat/amsat/list.vrn"},
      {"empty", "", "len0 info/sat/amsat/list.vrn"},
      {"missing", "-", "creating info/sat/amsat/list.vrn"},
  };
  for (const row& r : rows) {
    // The old traces go first, or a message from an earlier row could satisfy the check of a later
    // one.
    unlink("trace/syslog.vrn");
    unlink("trace/syslog_r.vrn");
    unlink("info/sat/amsat/list.vrn");
    if (r.content != "-") write_file("info/sat/amsat/list.vrn", r.content);
    // An ASSERT inside the lambda ends only the lambda, so after a failure the count stays -1 and
    // the check below fails as well.
    long count = -1;
    in_task([&] {
      std::FILE* f = preparedir("amsat", 0);
      ASSERT_NE(f, nullptr) << r.what;
      // The three records must come from the mail files on disk, as none of the prepared contents
      // holds a usable one.
      count = index_records(f);
      EXPECT_STREQ(current_session->listpath, "info/sat/amsat/list.vrn");
      EXPECT_STREQ(current_session->dirmask, "info/sat/amsat/*.*");
      s_fclose(f);
    });
    EXPECT_EQ(count, 3) << r.what;
    EXPECT_NE(traces().find(r.trace), std::string::npos) << r.what;
  }
  in_task([] {
    // There is nothing to rebuild from here, so the caller gets a null pointer and has to test for
    // it.
    EXPECT_EQ(preparedir("nosuch", 1), nullptr);
    EXPECT_EQ(preparedir("sat", 0), nullptr);   // a board without mails has no index
  });
}

}  // namespace
