// Mail files: the header a new mail gets in each way it arrives, the counts
// completed in place, the stored and SEND-line parsers, flags written into
// the file and the index, and binary parts with their CRC.
#include "store/hooks.h"
#include "store/mailfile.h"

#include "forward/crc16.h"
#include "store/commit.h"
#include "store/header.h"
#include "store/index.h"
#include "store/store_fixture.h"

namespace {

// Fixture that replaces the hooks into other modules with fixed answers, so that header texts can
// be compared byte for byte. Tests fill the session's mail with sample_mail, let the code under
// test write or parse it, and then read the file back. Work on current_session has to run inside
// in_task.
class MailFile : public StoreHome {
 protected:
  void SetUp() override {
    StoreHome::SetUp();
    write_file("bulletin.vrn", "sat\n");
    mkdir("info/sat", 0755);
    // Reads the directory just made into the board tree, so it must come after mkdir; later tests
    // look up SAT.
    in_task([] { readtree("info"); });
    // A fixed R: line takes the place of one with the current time, which would differ from run to
    // run.
    store_hooks.rline = [](char* buffer, std::size_t size) {
      std::snprintf(buffer, size, "R:240514/1000z @:DB0TST.#BAY.DEU.EU\n");
    };
    store_hooks.user_fields = [](const char* call, user_view* u) {
      *u = user_view{};
      // A null call has to be caught before strcmp. The view is cleared first, so a caller that
      // ignores the 0 finds empty fields.
      if (!call) return 0;   // no session user here
      if (std::strcmp(call, "DL1ABC") != 0) return 0;
      std::strcpy(u->name, "Hans");
      // The home mailbox carries an SSID, while expand_address knows just the plain call. The
      // expected Reply-To with DB0HOM.#BAY.DEU.EU therefore shows that the SSID is dropped before
      // the address is expanded.
      std::strcpy(u->mybbs, "DB0HOM-1");
      u->has_password = password;
      u->sfpwtype = pwtype;
      return 1;
    };
    store_hooks.expand_address = [](const char* a) -> const char* {
      return std::strcmp(a, "DB0HOM") == 0 ? "DB0HOM.#BAY.DEU.EU" : a;
    };
    // Passes the result of crcfile on unchanged and stores the CRC in either case, so a caller has
    // to check the return value before using it.
    store_hooks.crcfile = [](const char* name, long offset, uint16_t* crc) {
      crc16s c;
      int rc = crcfile(c, name, offset);
      *crc = c.value();
      return rc;
    };
    // These are static and outlive a test, so they must be reset or one test would set the
    // password answers of the next.
    password = 0;
    pwtype = 0;
  }
  // Static because the hook is a lambda without captures: it can reach static members but no
  // fixture object.
  static inline int password, pwtype;

  // A personal mail to DL1XYZ @ DB0XYZ from DL1ABC as the session's mail.
  static void sample_mail(int sendmode, const char* via = "Console") {
    session_t* s = current_session;
    s->sendmode = sendmode;
    std::strcpy(s->via, via);
    s->lifetime = 60;
    mailheader_t& h = s->mail;
    h = mailheader_t{};
    std::strcpy(h.to, "DL1XYZ");
    std::strcpy(h.from, "DL1ABC");
    std::strcpy(h.at, "DB0XYZ");
    std::strcpy(h.bid, "123DB0TST");
    // The flags are 16 characters, the type letter first and "!" for each unset flag.
    std::strcpy(h.flags, "P!!!!!!!!!!!!!!!");
    std::strcpy(h.subject, "Hello");
  }
  // What writeheader writes after the subject line.
  static std::string header_tail(int finished = 0) {
    std::FILE* f = s_fopen("temp/mail", "swt");
    writeheader(f, finished);
    s_fclose(f);
    std::string text = read_file("temp/mail");
    // The newlines on both sides make this match the whole subject line and not the same word
    // elsewhere in the header.
    std::string subject = std::string("\n") + current_session->mail.subject + "\n";
    std::size_t at = text.find(subject);
    // If the subject line is missing, the whole text is returned, so the failed comparison shows
    // what was written.
    return at == std::string::npos ? text : text.substr(at + subject.size());
  }
};

// The forward line and the read line have fixed lengths filled with dots, which leaves room for
// later marks to be written over them without moving the rest of the file.
const std::string dots168(168, '.'), dots252(252, '.');

TEST_F(MailFile, NewMailHeaderTypedByAUser) {
  in_task([] {
    sample_mail(0);
    current_session->loginpw = 1;
    std::FILE* f = s_fopen("temp/mail", "swt");
    writeheader(f, 0);
    s_fclose(f);
  });
  // The counts are still "!" here because the text has not been written yet. The 060 is the
  // session's lifetime, the BID is padded to 12 characters and the address to 24.
  EXPECT_EQ(read_file("temp/mail"),
            "DL1XYZ < DL1ABC @DB0XYZ                   $123DB0TST    #000 060 %!!!!! =!!! |P!!!!!!!!!!!!!!! \n" +
                dots168 + "\n" + dots252 + "\nHello\n" +
                "R:240514/1000z @:DB0TST.#BAY.DEU.EU\n"
                "From: DL1ABC @ DB0TST.#BAY.DEU.EU (Hans)\n"
                "To:   DL1XYZ @ DB0XYZ\n"
                "Reply-To: DL1ABC @ DB0HOM.#BAY.DEU.EU\n"
                "X-Info: Sent with login password\n"
                "\n");
}

TEST_F(MailFile, HeaderLinesByTheWayTheMailArrives) {
  const std::string rline = "R:240514/1000z @:DB0TST.#BAY.DEU.EU\n";
  const std::string from = "From: DL1ABC @ DB0TST.#BAY.DEU.EU (Hans)\nTo:   DL1XYZ @ DB0XYZ\n"
                           "Reply-To: DL1ABC @ DB0HOM.#BAY.DEU.EU\n";
  struct row {
    const char* what;
    // Runs inside the task just before the header is written, because current_session belongs to
    // the task.
    std::function<void()> setup;
    std::string tail;
  };
  // A forwarded mail gets just the R: line and a forwarded acknowledgement not even that. Typed
  // mails add the sender lines and one X-Info line on how they came in. Reply-To disappears when
  // the user's home is this mailbox, as in the last row, and with smoothheader.
  const row rows[] = {
      {"forwarded", [] { sample_mail(1); }, rline},
      {"forwarded acknowledgement", [] {
         sample_mail(1);
         current_session->mail.flags[fl_type] = 'A';
       }, ""},
      {"typed without password", [] { sample_mail(0); }, rline + from + "X-Info: No login password\n\n"},
      {"typed by the sysop", [] {
         sample_mail(0);
         current_session->sysop = 1;
       }, rline + from + "X-Info: Sent with login password\n\n"},
      {"user S&F without password", [] { sample_mail(2); },
       rline + "X-Info: User S&F received from DL1ABC at DB0TST.#BAY.DEU.EU\nX-Info: No upload password\n\n"},
      {"user S&F with upload password", [] {
         sample_mail(2);
         password = 1;
         pwtype = sfpw_upload;
       }, rline + "X-Info: User S&F received from DL1ABC at DB0TST.#BAY.DEU.EU\nX-Info: Sent with upload password\n\n"},
      {"user S&F with another password", [] {
         sample_mail(2);
         password = 1;
       }, rline + "X-Info: User S&F received from DL1ABC at DB0TST.#BAY.DEU.EU\n\n"},
      {"import", [] { sample_mail(0, "Import"); },
       rline + from + "X-Info: This message was generated automatically\n\n"},
      {"white pages update", [] {
         sample_mail(0, "Import");
         std::strcpy(current_session->mail.subject, "WP Update");
       }, rline + "\n"},   // no local header lines, but the empty line
      {"mail server", [] { sample_mail(0, "Mailsv"); }, rline + from + "X-Info: Mail generated by mail server\n\n"},
      {"smooth header", [] {
         sample_mail(0);
         m.smoothheader = 1;
       }, rline + "From: DL1ABC @ DB0TST.#BAY.DEU.EU (Hans) to: DL1XYZ @ DB0XYZ\nX-Info: No login password\n\n"},
      {"own mailbox as home", [] {
         sample_mail(0);
         std::strcpy(m.boxaddress, "DB0HOM.#BAY.DEU.EU");
       }, rline + "From: DL1ABC @ DB0HOM.#BAY.DEU.EU (Hans)\nTo:   DL1XYZ @ DB0XYZ\nX-Info: No login password\n\n"},
  };
  for (const row& r : rows) {
    // The rows change these globals, so they are set back before each one. Session fields such as
    // sysop are not reset here: later rows expect "No login password" and so rely on in_task
    // giving them a fresh session.
    password = pwtype = 0;
    m.smoothheader = 0;
    std::strcpy(m.boxaddress, "DB0TST.#BAY.DEU.EU");
    std::string tail;
    in_task([&] {
      r.setup();
      tail = header_tail();
    });
    EXPECT_EQ(tail, r.tail) << r.what;
  }
}

TEST_F(MailFile, FinishedHeaderHasCountsAndOnlyFourLines) {
  in_task([] {
    sample_mail(0);
    mailheader_t& h = current_session->mail;
    h.lines = 2;
    h.size = 12;
    h.binoffset = 300;
    // The erase mark goes to the start of the forward line as "*E", with 166 dots behind it to
    // keep the length of 168.
    h.erasemark = 'E';
    std::strcpy(h.flags, "PX!1!E!!!!!!!!!!");
    std::FILE* f = s_fopen("temp/mail", "swt");
    writeheader(f, 1);
    s_fclose(f);
  });
  // The same encoding as in the stored header: two characters for the lines and three for the
  // size. The values 2 and 12 become "!#" and "!!-", where "!" is the digit zero.
  std::string counts = dezasc(2, 2);
  counts += dezasc(12, 3);
  std::string offset = dezasc(300, 3);
  std::string erased = "*E" + std::string(166, '.');
  // The expected text ends right after the subject: with finished set, no R: line, sender lines or
  // empty line are added.
  EXPECT_EQ(read_file("temp/mail"), "DL1XYZ < DL1ABC @DB0XYZ                   $123DB0TST    #000 060 %" +
                                        counts + " =" + offset + " |PX!1!E!!!!!!!!!! \n" + erased +
                                        "\n" + dots252 + "\nHello\n");
}

TEST_F(MailFile, CountsAreCompletedInPlace) {
  std::string name;
  in_task([&] {
    sample_mail(1);
    std::strcpy(current_session->mail.fwdfrom, "DB0AAA");
    lookupboard("DL1XYZ", 1);
    mkdir("user/dl1xyz", 0755);
    name = newmailname(t0);
    // Sets the session's mailpath for this name, which the open below and the later calls depend
    // on. The board lookup has to come first.
    mail_paths(name.c_str());
    std::FILE* f = s_fopen(current_session->mailpath, "swt");
    writeheader(f, 0);
    // Two lines of nine bytes each, matching the counts of 2 and 18 set below.
    std::fputs("line one\nline two\n", f);
    s_fclose(f);
    mailheader_t& h = current_session->mail;
    h.lines = 2;
    h.size = 18;
    h.ltrequest = 10;
    current_session->lifetime = 45;
    // The file is closed by now and holds the blank counts. writelines puts the counts, the
    // requested lifetime and the lifetime into the existing first line, whose length must not
    // change because the text follows it.
    writelines();
    // Clears the header so that the values checked next can come just from the file. The lifetime
    // is a session field and is not cleared; for that, the comparison of the first line below is
    // the proof.
    h = mailheader_t{};
    ASSERT_EQ(scanheader(), 1);
    EXPECT_EQ(h.lines, 2);
    EXPECT_EQ(h.size, 18);
    EXPECT_EQ(h.ltrequest, 10);
    EXPECT_EQ(current_session->lifetime, 45);
    EXPECT_STREQ(h.fwdfrom, "DB0AAA");
    EXPECT_STREQ(h.bid, "123DB0TST");
    EXPECT_STREQ(h.flags, "P!!!!!!!!!!!!!!!");
    current_session->job = job_fbb_txproposal;   // FBB forwarding: the size as the file says
    ASSERT_EQ(scanheader(), 1);
  });
  // The file lies on disk under the lower-case form of the name.
  for (char& c : name) c = static_cast<char>(std::tolower(c));
  std::string text = read_file("user/dl1xyz/" + name);
  std::string first = text.substr(0, text.find('\n'));
  std::string counts = dezasc(2, 2);
  counts += dezasc(18, 3);
  // The forwarding mailbox stands as "~DB0AAA" between sender and address. The fields "#000 060"
  // written first have become "#010 045".
  EXPECT_EQ(first, "DL1XYZ < DL1ABC ~DB0AAA @DB0XYZ                   $123DB0TST    #010 045 %" + counts +
                       " =!!! |P!!!!!!!!!!!!!!! ");
}

TEST_F(MailFile, StoredHeaderLines) {
  // A stored line and the fields it must give. An SSID ends the address, so DB0XYZ-2.#BAY becomes
  // DB0XYZ, but an address at this mailbox, DB0TST, is kept whole. The value #1500 is not accepted
  // and gives 0. Without flags the type follows from the address: ALL at WW is B, ALL at a mailbox
  // call is P.
  struct row {
    const char* line;
    const char* to;
    const char* from;
    const char* at;
    const char* bid;
    int ltrequest;
    const char* flags;
  };
  const row rows[] = {
      {"SAT < DL1ABC ~DB0AAA @WW                       $BID123       #010 030 %!$!!$ =!!! |B!!!7!!!!!!!!!!! ",
       "SAT", "DL1ABC", "WW", "BID123", 10, "B!!!7!!!!!!!!!!!"},
      {"SAT < DL1ABC @                         #000 030 %!!!!! =!!! |B!!!!!!!!!!!!!!! ", "SAT", "DL1ABC", "",
       "", 0, "B!!!!!!!!!!!!!!!"},
      {"DL1XYZ < DL1ABC @DB0XYZ-2.#BAY #000 030 |PH!!!!!!!!!!!!!! ", "DL1XYZ", "DL1ABC", "DB0XYZ", "", 0,
       "PH!!!!!!!!!!!!!!"},
      {"DL1XYZ < DL1ABC @DB0TST-2.#BAY #000 030 |P!!!!!!!!!!!!!!! ", "DL1XYZ", "DL1ABC", "DB0TST-2.#BAY", "",
       0, "P!!!!!!!!!!!!!!!"},
      {"DL1XYZ < DL1ABC @DB0XYZ #1500 030", "DL1XYZ", "DL1ABC", "DB0XYZ", "", 0, "P!!!!!!!!!!!!!!!"},
      {"ALL < DL1ABC @WW #000 030", "ALL", "DL1ABC", "WW", "", 0, "B!!!!!!!!!!!!!!!"},
      {"ALL < DL1ABC @DB0XYZ #000 030", "ALL", "DL1ABC", "DB0XYZ", "", 0, "P!!!!!!!!!!!!!!!"},
      {"SAT < DL1ABC |B!!! ", "SAT", "DL1ABC", "", "", 0, "B!!!!!!!!!!!!!!!"},   // cont below "!"
      {"SAT < DL1ABC %!", "SAT", "DL1ABC", "", "", 0, "B!!!!!!!!!!!!!!!"},       // cut short
      {"", "", "", "", "", 0, "B!!!!!!!!!!!!!!!"},
  };
  for (const row& r : rows) {
    in_task([&] {
      // The parser returns the first character of the addressee, so an empty line gives 0.
      EXPECT_EQ(mbsend_parse(r.line, parse_stored), static_cast<unsigned char>(r.to[0])) << r.line;
      const mailheader_t& h = current_session->mail;
      EXPECT_STREQ(h.to, r.to) << r.line;
      EXPECT_STREQ(h.toboard, r.to) << r.line;
      EXPECT_STREQ(h.from, r.from) << r.line;
      EXPECT_STREQ(h.at, r.at) << r.line;
      EXPECT_STREQ(h.bid, r.bid) << r.line;
      EXPECT_EQ(h.ltrequest, r.ltrequest) << r.line;
      EXPECT_STREQ(h.flags, r.flags) << r.line;
    });
  }
  in_task([] {
    // Each character counts from "!" as zero: "$" is 3 and "A" is 32. So "!$" is 3 lines, "!!$" is
    // size 3 and "!!A" is a binary offset of 32.
    mbsend_parse("SAT < DL1ABC %!$!!$ =!!A |B!!!!!!!!!!!!!!! ", parse_stored);
    EXPECT_EQ(current_session->mail.lines, 3);
    EXPECT_EQ(current_session->mail.size, 3);
    EXPECT_EQ(current_session->mail.binoffset, 32);
  });
}

TEST_F(MailFile, SendLines) {
  // Static, so that the hook, a lambda without captures, can return it.
  static const char* const bid = "NEW1DB0TST";
  store_hooks.newbid = [] { return bid; };
  in_task([] {
    mailheader_t& h = current_session->mail;
    current_session->sendmode = 0;
    // The question mark means that the type is still open and lets the parser choose it. It is set
    // again before the next lines, or the P of the first mail could remain for the bulletin.
    h.flags[fl_type] = '?';
    EXPECT_EQ(mbsend_parse("dl1xyz@db0xyz Hello there", parse_send), 'D');
    EXPECT_STREQ(h.to, "DL1XYZ");
    EXPECT_STREQ(h.at, "DB0XYZ");
    EXPECT_STREQ(h.from, "DL1ABC");
    EXPECT_STREQ(h.bid, bid);
    EXPECT_STREQ(h.subject, "Hello there");
    EXPECT_EQ(h.flags[fl_type], 'P');
    EXPECT_EQ(current_session->personal, 1);
    h.flags[fl_type] = '?';
    // Blanks around "@" are accepted. The tilde after the lifetime belongs to the subject here and
    // is not read as the forwarding mailbox, which the same sign introduces in a stored header.
    mbsend_parse("sat/amsatnews @ ww #20 ~tilde starts", parse_send);
    EXPECT_STREQ(h.to, "SAT_AMSA");   // cut to 8, "/" replaced
    EXPECT_EQ(h.ltrequest, 20);
    EXPECT_STREQ(h.subject, "~tilde starts");
    EXPECT_EQ(h.flags[fl_type], 'B');
    // In forwarding a missing BID becomes NOBID instead of a new one, the session's call is taken
    // as the forwarding mailbox, and the sender comes from the line.
    current_session->sendmode = 1;
    h.flags[fl_type] = '?';
    mbsend_parse("ALL @ WW < DL2XX", parse_send);
    EXPECT_STREQ(h.bid, "NOBID");
    EXPECT_STREQ(h.fwdfrom, "DL1ABC");
    EXPECT_STREQ(h.from, "DL2XX");
    mbsend_parse("DX @ EU $NEWBID", parse_words);   // TRANSFER: the rest stays
    EXPECT_STREQ(h.to, "DX");
    EXPECT_STREQ(h.at, "EU");
    EXPECT_STREQ(h.from, "DL2XX");
  });
}

TEST_F(MailFile, FlagsGoIntoTheFileAndTheIndex) {
  mail_spec spec;
  std::string names[3];
  // Names one slot apart keep the three mails in this order in the index.
  for (int i = 0; i < 3; i++) names[i] = put_mail("info/sat", t0 + slot * i, spec);
  in_task([&] {
    lookupboard("SAT", 1);
    for (const std::string& n : names) {
      // appenddirlist takes no name: it adds the mail that mail_paths selected last, so the two
      // calls belong together.
      mail_paths(n.c_str());
      ASSERT_GT(appenddirlist(), 0u);
    }
    mail_paths(names[1].c_str());
    // Loads the stored header of the middle mail into the session, as the flags changed next are a
    // part of it.
    ASSERT_EQ(scanheader(), 1);
    // Copies six characters without a terminator, so the ten "!" behind them stay and the field
    // keeps its 16 characters.
    std::memcpy(current_session->mail.flags, "BH!1!X", 6);
    writemailflags();
  });
  std::string text = read_file("info/sat/" + names[1]);
  EXPECT_NE(text.substr(0, text.find('\n')).find(" |BH!1!X!!!!!!!!!! "), std::string::npos);
  std::string list = read_file("info/sat/list.vrn");
  // An index record has 128 bytes with the flags at offset 61. The middle mail is record 1, so its
  // flags begin at 189; those at 61 and 317 belong to its neighbours and must be unchanged.
  EXPECT_EQ(list.substr(128 + 61, 16), "BH!1!X!!!!!!!!!!");
  EXPECT_EQ(list.substr(61, 16), "B!!!!!!!!!!!!!!!");
  EXPECT_EQ(list.substr(256 + 61, 16), "B!!!!!!!!!!!!!!!");
}

TEST_F(MailFile, BinaryParts) {
  // The length is given because the data contains a zero byte, which would otherwise end the
  // string. The newline and the byte 0xff show that the data is copied without any conversion.
  const std::string payload("bin\0ary\n\xff", 9);
  crc16s c;
  c.add(payload.data(), payload.size());
  unsigned crc = c.value();
  char crc_text[8];
  // Five digits with leading zeros, the form in which the header line stores a computed CRC.
  std::snprintf(crc_text, sizeof crc_text, "%05u", crc);
  struct row {
    std::string line;
    int sendmode;
    long result;
    std::string stored;   // the binary header line
    std::string printed;
  };
  // A CRC given in the line is kept as it is, even a wrong one, and a missing one is filled in
  // from the data. On a mismatch or a short input the result is 0; the sender sees "CRC-Error"
  // when typing and "|" in forwarding. For #BIN#20 the announced 20 stays in the line although
  // nine bytes came.
  const row rows[] = {
      {"#BIN#9#|" + std::string(crc_text), 0, 9, "#BIN#9#|" + std::string(crc_text) + "\n", "#OK#\n"},
      {"#BIN#9", 0, 9, "#BIN#9#|" + std::string(crc_text) + "\n", "#OK#\n"},
      {"#BIN#9#$5F3A2B1C#file.bin", 1, 9, "#BIN#9#|" + std::string(crc_text) + "#$5F3A2B1C#file.bin\n", ""},
      {"#BIN#9#|1", 0, 0, "#BIN#9#|1\n", "#OK#\n\nCRC-Error\n"},
      {"#BIN#9#|1", 1, 0, "#BIN#9#|1\n", "|"},
      {"#BIN#20", 1, 0, "#BIN#20#|" + std::string(crc_text) + "\n", "|"},   // the input ends early
  };
  for (const row& r : rows) {
    write_file("temp/input", payload);
    // Written afresh for each row, because the binary part is appended. Its 12 bytes are the
    // offset expected in binoffset.
    write_file("info/sat/mail", "header\ntext\n");
    long result = -1;
    std::string printed;
    in_task([&] {
      current_session->sendmode = r.sendmode;
      std::strcpy(current_session->mailpath, "info/sat/mail");
      ASSERT_EQ(redirect_input("temp/input"), 1);
      std::FILE* f = s_fopen("info/sat/mail", "sat");
      printed = output_of([&] { result = writebin(r.line.c_str(), f); });
      EXPECT_EQ(current_session->mail.binoffset, 12);
    });
    EXPECT_EQ(result, r.result) << r.line;
    // Compares just the beginning of the output, up to the length of the expected text.
    EXPECT_EQ(printed.substr(0, r.printed.size()), r.printed) << r.line;
    std::string stored = read_file("info/sat/mail");
    // Makes sure that the 12 bytes of text and the 80-byte header block are there before they are
    // cut out below.
    ASSERT_GE(stored.size(), 12u + 80u) << r.line;
    EXPECT_EQ(stored.substr(0, 12), "header\ntext\n");
    std::string block = stored.substr(12, 80);
    EXPECT_EQ(block.substr(0, r.stored.size()), r.stored) << r.line;
    // The binary header line is filled up with zero bytes to 80, so the data starts at a fixed
    // distance from binoffset: 12 + 80 = 92.
    EXPECT_EQ(block.substr(r.stored.size()), std::string(80 - r.stored.size(), '\0')) << r.line;
    EXPECT_EQ(stored.substr(92), payload) << r.line;
  }
}

}  // namespace
