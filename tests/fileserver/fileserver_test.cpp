// The file server as a radio user meets it over a loopback link: the paths
// of the trees and every way out of them (a table), file-server mode with
// PATH, CD, DIR and LS, text and AutoBIN fetched and stored (the AutoBIN
// header ended with CR, CR LF or LF), YAPP both ways with a resumed
// reception, the sysop's file commands, and uploads that break off.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>
#include <string>
#include <vector>
#include "fileserver/fileserver.h"
#include "fileserver/transfer.h"
#include "forward/crc16.h"
#include "user/session_fixture.h"

namespace {

bool file_exists(const std::string& name) { return exists(name); }
// The iterator leaves out only "." and "..", so names that begin with a dot are counted too. The
// upload tests need this: a temporary or partial file left in fs/up changes the count whatever it
// is called.
std::vector<std::string> list_dir(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename());
  return names;
}

// Puts two file trees and a set of traps into the session home: fs/pub to read, fs/up to write,
// fs/pubx whose name merely begins like a tree, and secret outside both. The tests use names
// relative to the home directory for the disk and root() for the absolute paths the server shows,
// so the working directory must be the home directory.
class FileServer : public SessionHome {
 protected:
  // The plus sign marks the tree users may write to: the PATH listing shows fs/up as read/write
  // and fs/pub without that note. The first tree is where fs_reset puts a user.
  std::string init_extra() override { return "fspath fs/pub +fs/up\n"; }

  void SetUp() override {
    SessionHome::SetUp();
    // Parents come before their children, as mkdir makes one level at a time.
    for (const char* d : {"fs", "fs/pub", "fs/pub/docs", "fs/up", "fs/pubx", "secret"}) mkdir(d, 0755);
    write_file("fs/pub/readme.txt", "line one\nline two\n");
    write_file("fs/pubx/other.txt", "not in a tree\n");
    write_file("secret/key.txt", "secret\n");
    // The link target is absolute and lies outside both trees, so fs/pub/out/key.txt looks like a
    // path in the tree while its contents are those of secret/key.txt.
    symlink((dir_ + "/secret").c_str(), "fs/pub/out");
    // Opening a pipe for reading blocks until someone writes to it, and nobody does here; a GET
    // that opened it like a plain file would hang the session.
    mkfifo("fs/pub/pipe", 0644);
    std::string texts = "English\n";
    const std::map<int, std::string> extra = {
        {81, "Unknown: %s\\n"},   {87, "No dir %s\\n"},     {170, "Missing %s\\n"},
        {171, "No file\\n"},      {172, "Cannot open %s\\n"}, {173, "Replacing\\n"},
        {174, "Exists\\n"},       {175, "Send %s to %s\\n"}, {176, "Nothing\\n"},
        {178, "No rename %s\\n"}, {179, "Stored %s\\n"},     {180, "Empty %s\\n"},
        {181, "CRC error\\n"},    {182, "FS on\\n"},         {183, "FS off\\n"},
        {184, "FS ended\\n"},     {185, "Paths:\\n"}};
    // The file carries no numbers, so a text is found by its place and each number below
    // msg_text_count needs a line, with "_" for those without a text. The texts in extra win over
    // test_texts(). The doubled backslash puts the two characters \n into the file, not a line
    // end.
    for (int n = 0; n < msg_text_count; n++) {
      auto it = extra.find(n);
      auto base = test_texts().find(n);
      texts += "\"" + (it != extra.end() ? it->second : base != test_texts().end() ? base->second : "_") + "\"\n";
    }
    write_file("msg/messages.gb", texts);
    // Both languages get the same texts; only the first line, the language's name, is exchanged. A
    // check on an answer therefore holds whichever of the two a user has.
    write_file("msg/messages.dl", "Deutsch" + texts.substr(texts.find('\n')));
    msg_dealloc(1);
    user_hooks.fileserver = fs_command;
    user_hooks.fs_prompt = fs_prompt;
    user_hooks.fs_reset = fs_reset;
  }

  std::string root() const { return dir_ + "/fs/"; }

  // A user logged in over the loopback, in file-server mode.
  station fs_user(const char* call = "DL1ABC") {
    station st = call_in(call);
    EXPECT_TRUE(st.expect("=>")) << st.got;
    EXPECT_TRUE(st.command("FS", "> ")) << st.got;
    return st;
  }
};

// fs_resolve only works out the path and may well leave the trees; whether the result may be used
// is decided by fs_access. Example: from /srv/fs/, "a/../../x" goes to /srv/fs/a/, back to
// /srv/fs/, up to /srv/ and ends as /srv/x/. Each result ends in a slash, even for a file.
TEST(FsResolve, NormalisesAndClimbsNoHigherThanTheRoot) {
  // With the 8 characters of /srv/fs/ and the closing slash this makes 104 characters, which must
  // be refused rather than cut. The string has to outlive the table, which keeps just its pointer.
  const std::string long_name(95, 'x');
  struct row {
    const char* current;
    const char* argument;
    const char* result;   // null: too long
  } rows[] = {
      {"/srv/fs/", "", "/srv/fs/"},
      {"/srv/fs/", "docs", "/srv/fs/docs/"},
      {"/srv/fs/", "docs\\sub", "/srv/fs/docs/sub/"},
      {"/srv/fs/", "./a//b/./c", "/srv/fs/a/b/c/"},
      {"/srv/fs/a/", "..", "/srv/fs/"},
      {"/srv/fs/", "../../../../etc", "/etc/"},
      {"/srv/fs/", "/etc/passwd", "/etc/passwd/"},
      {"/srv/fs/", "\\etc", "/etc/"},
      {"/srv/fs/", "a/../../x", "/srv/x/"},
      {"/srv/fs/", long_name.c_str(), nullptr},
  };
  for (const row& r : rows) {
    char out[fs_path_max + 1];
    int ok = fs_resolve(r.current, r.argument, out);
    if (!r.result) {
      EXPECT_EQ(ok, 0) << r.argument;
      continue;
    }
    ASSERT_EQ(ok, 1) << r.argument;
    EXPECT_STREQ(out, r.result) << r.current << " + " << r.argument;
  }
}

// Each argument is resolved first and then judged, the same two steps for a user and a sysop. The
// user column holds 1 only inside a tree and, for writing, only in fs/up; the sysop column is 1
// throughout, so the refusals come from the user's rights and not from a path that failed to
// resolve.
TEST_F(FileServer, EveryWayOutOfTheTreesIsClosed) {
  struct row {
    const char* argument;   // against the user's path fs/pub/
    int level;
    int user, sysop;
  } rows[] = {
      {"readme.txt", fs_read, 1, 1},
      {"docs", fs_read, 1, 1},
      {"readme.txt", fs_write, 0, 1},           // read-only tree
      {"../up/new.txt", fs_write, 1, 1},         // the writable tree
      {"../up/new.txt", fs_read, 1, 1},
      {"..", fs_read, 0, 1},                     // above the top of the trees
      {"../../secret/key.txt", fs_read, 0, 1},   // climbing out
      {"/etc/passwd", fs_read, 0, 1},            // an absolute path
      {"../pubx/other.txt", fs_read, 0, 1},      // a name that only begins like a tree
      {"out/key.txt", fs_read, 0, 1},            // a symbolic link out of the tree
      {"out", fs_read, 0, 1},
  };
  in_session([&] {
    session_t* s = current_session;
    fs_reset();
    // The relative arguments in the table count from fs/pub/, so a different starting path would
    // make every row test something else.
    ASSERT_EQ(std::string(s->fspath), root() + "pub/");
    for (int sysop : {0, 1}) {
      s->sysop = sysop;
      for (const row& r : rows) {
        char out[fs_path_max + 1];
        ASSERT_TRUE(fs_resolve(s->fspath, r.argument, out));
        EXPECT_EQ(fs_access(out, r.level), sysop ? r.sysop : r.user) << r.argument << " sysop " << sysop;
      }
    }
  });
}

TEST_F(FileServer, ModeListingsAndTextTransfers) {
  with_logind([&] {
    station st = fs_user();
    EXPECT_TRUE(contains(st.got, "FS on")) << st.got;
    EXPECT_TRUE(contains(st.got, "VuvuDivi:" + root() + "pub/> ")) << st.got;

    ASSERT_TRUE(st.command("PATH", "pub/> "));
    EXPECT_TRUE(contains(st.got, "Paths:\r     " + root() + "pub/\r     " + root() + "up/ (read/write) \r"))
        << st.got;

    ASSERT_TRUE(st.command("DIR", "pub/> "));
    EXPECT_TRUE(contains(st.got, "Files in directory: " + root() + "pub\r")) << st.got;
    EXPECT_TRUE(contains(st.got, "Filemask: *\r")) << st.got;
    EXPECT_TRUE(contains(st.got, "docs                                     <DIR>")) << st.got;
    // The size is that of the file on disk: two lines of 8 characters, each with its LF, make 18.
    EXPECT_TRUE(contains(st.got, "readme.txt                                       18 ")) << st.got;
    EXPECT_TRUE(contains(st.got, "file(s) found.")) << st.got;
    // The mask is shown as typed but matches without regard to case, since the file is called
    // readme.txt.
    ASSERT_TRUE(st.command("LS *.TXT", "pub/> "));
    EXPECT_TRUE(contains(st.got, "Filemask: *.TXT\r")) << st.got;
    EXPECT_TRUE(contains(st.got, "readme.txt   \r\r1 file(s) found.")) << st.got;

    ASSERT_TRUE(st.command("GET readme.txt", "pub/> "));
    EXPECT_TRUE(contains(st.got, "line one\rline two\r")) << st.got;

    // CD above the top of the trees leaves the user where he was
    ASSERT_TRUE(st.command("CD ..", "> "));
    EXPECT_TRUE(contains(st.got, "Access to ")) << st.got;
    ASSERT_TRUE(st.command("CD", "> "));
    EXPECT_TRUE(contains(st.got, "Current path: " + root() + "pub/")) << st.got;

    // The awaited "to " occurs in the refusal "Access to " as well as in the text that invites an
    // upload, so the wait ends either way and the check after it tells which one came.
    ASSERT_TRUE(st.command("PUT note.txt", "to "));
    EXPECT_TRUE(contains(st.got, "Access to ")) << st.got;   // read-only tree
    ASSERT_TRUE(st.command("CD ../up", "up/> "));
    ASSERT_TRUE(st.command("PUT note.txt", root() + "up/note.txt\r"));
    st.got.clear();
    // CR LF and a lone CR each count as one line end and are stored as one LF. The line /ex closes
    // the upload and does not get into the file.
    lb.remote_send(st.conn, "first\r\nsecond\r/ex\r");
    ASSERT_TRUE(st.expect("up/> ")) << st.got;
    EXPECT_TRUE(contains(st.got, "Stored " + root() + "up/note.txt")) << st.got;
    EXPECT_EQ(read_file("fs/up/note.txt"), "first\nsecond\n");
    ASSERT_TRUE(st.command("PUT note.txt", "up/> "));
    EXPECT_TRUE(contains(st.got, "Exists")) << st.got;
    // Names that begin with a dot are refused even in the writable tree; YAPP keeps its partial
    // files under such names.
    ASSERT_TRUE(st.command("PUT .hidden", "up/> "));
    EXPECT_TRUE(contains(st.got, "Access to ")) << st.got;

    ASSERT_TRUE(st.command("QUIT", "=>"));
    EXPECT_TRUE(contains(st.got, "FS ended")) << st.got;
    ASSERT_TRUE(st.leave());
  });
}

TEST_F(FileServer, FetchesThatMustNotLeaveTheTree) {
  const char* lines[] = {"GET ../../secret/key.txt", "GET out/key.txt", "BGET /etc/passwd",
                         "GET pipe", "GET nothing.txt", "YGET ../pubx/other.txt"};
  with_logind([&] {
    station st = fs_user();
    for (const char* line : lines) {
      ASSERT_TRUE(st.command(line, "pub/> ")) << line;
      // Text goes out with CR for LF, so a leaked key file would show as "secret" and CR. The bare
      // word would not do, as a refusal may repeat the path that was asked for.
      EXPECT_FALSE(contains(st.got, "secret\r")) << line;
      EXPECT_FALSE(contains(st.got, "root:")) << line;
      EXPECT_TRUE(contains(st.got, "Access to ") || contains(st.got, "Missing ")) << line << ": " << st.got;
    }
    ASSERT_TRUE(st.command("QUIT", "=>") && st.leave());
  });
}

// An AutoBIN upload of bytes that hold every line-end and control byte,
// announced with each kind of line end, then fetched back.
TEST_F(FileServer, AutobinUploadAndDownloadWithEveryLineEnd) {
  std::string data;
  // As 7 is odd, 256 steps in a row give each byte value once, and 600 steps run through all of
  // them more than twice. The line ends added in front and behind must survive too: an LF at the
  // very start must not be taken for the rest of the header's line end.
  for (int i = 0; i < 600; i++) data += static_cast<char>((i * 7) & 0xFF);
  data = "\n\r\n" + data + "\r";
  crc16s crc;
  crc.add(data.data(), data.size());
  with_logind([&] {
    station st = fs_user();
    ASSERT_TRUE(st.command("CD /" + root().substr(1) + "up", "up/> "));
    int n = 0;
    // a terminal program ends all its lines alike (the loopback, like the
    // radio, takes no LF alone as a line end)
    for (const char* end : {"\r", "\r\n"}) {
      std::string name = "b" + std::to_string(n++) + ".bin";
      st.got.clear();
      lb.remote_send(st.conn, "BPUT " + name + end);
      ASSERT_TRUE(st.expect("binary to ")) << st.got;
      st.got.clear();
      // The header gives size, CRC, time stamp and name. The data may follow only once #OK# has
      // come, and they end by count (604 bytes here), not by a closing mark.
      lb.remote_send(st.conn, "#BIN#" + std::to_string(data.size()) + "#|" + std::to_string(crc.value()) +
                                  "#$5A2B3C4D#" + name + end);
      ASSERT_TRUE(st.expect("#OK#")) << st.got;
      lb.remote_send(st.conn, data);
      ASSERT_TRUE(st.expect("up/> ")) << st.got;
      EXPECT_TRUE(contains(st.got, "BIN-RX OK (")) << st.got;
      // For the lone CR, end[1] is the string's closing null, so reading it is valid and prints 0.
      EXPECT_EQ(read_file("fs/up/" + name), data) << "line end " << int(end[0]) << int(end[1]);
    }
    // a wrong CRC stores nothing
    ASSERT_TRUE(st.command("BPUT bad.bin", "binary to "));
    lb.remote_send(st.conn, "#BIN#3#|1#$0#bad.bin\rabc");
    ASSERT_TRUE(st.expect("CRC error")) << st.got;
    EXPECT_FALSE(file_exists("fs/up/bad.bin"));

    ASSERT_TRUE(st.command("BGET b1.bin", "BIN-TX OK"));
    ASSERT_TRUE(st.expect("up/> "));
    std::string header = "#BIN#" + std::to_string(data.size()) + "#|" + std::to_string(crc.value()) + "#$";
    // The search skips the time stamp, which stands between the "#$" and the name. The 8 added
    // below is the length of "#b1.bin" with its CR, so the comparison starts at the first data
    // byte.
    std::size_t at = st.got.find(header);
    ASSERT_NE(at, std::string::npos) << st.got;
    std::size_t start = st.got.find("#b1.bin\r", at);
    ASSERT_NE(start, std::string::npos);
    EXPECT_EQ(st.got.substr(start + 8, data.size()), data);
    ASSERT_TRUE(st.command("QUIT", "=>") && st.leave());
  });
  // no temporary file is left beside the uploads
  EXPECT_EQ(list_dir("fs/up").size(), 2u);
}

TEST_F(FileServer, AnUploadThatBreaksOffLeavesNoFile) {
  with_logind([&] {
    station st = fs_user();
    ASSERT_TRUE(st.command("CD ../up", "up/> "));
    ASSERT_TRUE(st.command("BPUT half.bin", "binary to "));
    lb.remote_send(st.conn, "#BIN#1000#|0#$0#half.bin\r");
    ASSERT_TRUE(st.expect("#OK#"));
    lb.remote_send(st.conn, std::string(400, 'x'));
    // Only 400 of the 1000 bytes were sent, so the upload is still open. Without this wait the
    // link could drop before a file existed, and the check for an empty directory would prove
    // nothing.
    ASSERT_TRUE(wait_for([&] { return list_dir("fs/up").size() == 1; })) << "temporary file";
    lb.remote_disconnect(st.conn);
    ASSERT_TRUE(wait_for([&] { return list_dir("fs/up").empty(); })) << "left behind";
  });
  EXPECT_FALSE(file_exists("fs/up/half.bin"));
}

// YAPP packets as a remote program builds them.
std::string pk(int a, int b, const std::string& data = "") { return std::string{char(a), char(b)} + data; }
// A data block is the byte 2, a length byte, the data and the sum of the data bytes modulo 256. A
// full block of 256 bytes does not fit the length byte and is written as 0.
std::string dt(const std::string& d) {
  unsigned sum = 0;
  for (unsigned char c : d) sum += c;
  return pk(2, static_cast<int>(d.size() & 0xFF), d) + char(sum & 0xFF);
}

// Unlike a broken AutoBIN upload, a broken YAPP reception keeps its partial file, and a second
// YPUT of the same name goes on from there. The final name appears only when the file is complete.
TEST_F(FileServer, YappReceptionResumesAfterABrokenLink) {
  std::string data;
  for (int i = 0; i < 700; i++) data += static_cast<char>(i * 13 & 0xFF);
  // The nulls separate the fields and are appended one by one, because a literal with a null
  // inside would be cut there when made into a string.
  std::string header = std::string("y.bin") + '\0' + "700" + '\0' + "5A2B3C4D" + '\0';
  with_logind([&] {
    station st = fs_user();
    ASSERT_TRUE(st.command("CD ../up", "up/> "));
    ASSERT_TRUE(st.command("YPUT y.bin", "YAPP-file"));
    lb.remote_send(st.conn, pk(5, 1));
    ASSERT_TRUE(st.expect(pk(6, 1))) << "RR";
    lb.remote_send(st.conn, pk(1, static_cast<int>(header.size()), header));
    ASSERT_TRUE(st.expect(pk(6, 6))) << "RT: checksums";
    lb.remote_send(st.conn, dt(data.substr(0, 256)) + dt(data.substr(256, 44)));
    // All 300 bytes (256 + 44) must be on disk before the link drops, as the second attempt
    // expects to resume at exactly that offset.
    ASSERT_TRUE(wait_for([&] { return file_size("fs/up/.y.bin.yapp") == 300; }));
    lb.remote_disconnect(st.conn);
    ASSERT_TRUE(st.gone());
    EXPECT_FALSE(file_exists("fs/up/y.bin"));

    station again = fs_user();
    ASSERT_TRUE(again.command("CD ../up", "up/> "));
    ASSERT_TRUE(again.command("YPUT y.bin", "YAPP-file"));
    EXPECT_TRUE(contains(again.got, "appended without check")) << again.got;
    lb.remote_send(again.conn, pk(5, 1));
    ASSERT_TRUE(again.expect(pk(6, 1)));
    again.got.clear();
    lb.remote_send(again.conn, pk(1, static_cast<int>(header.size()), header));
    std::string resume = std::string("R") + '\0' + "300" + '\0' + "C" + '\0';
    ASSERT_TRUE(again.expect(pk(0x15, static_cast<int>(resume.size()), resume))) << "NR resume";
    // The rest starts at the offset the server named: bytes 300 to 555, then the last 144, with
    // the end-of-file packet directly behind them.
    lb.remote_send(again.conn, dt(data.substr(300, 256)) + dt(data.substr(556)) + pk(3, 1));
    ASSERT_TRUE(again.expect(pk(6, 3))) << "AF";
    lb.remote_send(again.conn, pk(4, 1));
    ASSERT_TRUE(again.expect("reception complete"));
    EXPECT_EQ(read_file("fs/up/y.bin"), data);
    EXPECT_FALSE(file_exists("fs/up/.y.bin.yapp"));

    // a wrong checksum cancels
    ASSERT_TRUE(again.command("YPUT z.bin", "YAPP-file"));
    lb.remote_send(again.conn, pk(5, 1));
    ASSERT_TRUE(again.expect(pk(6, 1)));
    std::string zh = std::string("z.bin") + '\0' + "3" + '\0' + "0" + '\0';
    lb.remote_send(again.conn, pk(1, static_cast<int>(zh.size()), zh));
    ASSERT_TRUE(again.expect(pk(6, 6)));
    // The right sum would be 97 + 98 + 99 = 294, or 38 modulo 256; the 0 sent instead must stop
    // the transfer. The prompt is awaited only after the remote side has acknowledged the cancel.
    lb.remote_send(again.conn, pk(2, 3, "abc") + char(0));
    ASSERT_TRUE(again.expect("Checksum error"));
    lb.remote_send(again.conn, pk(6, 5));
    ASSERT_TRUE(again.expect("up/> "));
    EXPECT_FALSE(file_exists("fs/up/z.bin"));
    ASSERT_TRUE(again.command("QUIT", "=>") && again.leave());
  });
}

TEST_F(FileServer, YappSendingWithChecksums) {
  std::string data(300, 'q');
  // A null inside the data shows that blocks are built by length and not as C strings.
  data[5] = 0;
  write_file("fs/pub/q.bin", data);
  with_logind([&] {
    station st = fs_user();
    st.got.clear();
    lb.remote_send(st.conn, "YGET q.bin\r");
    ASSERT_TRUE(st.expect(pk(5, 1))) << "SI";
    lb.remote_send(st.conn, pk(6, 1));
    ASSERT_TRUE(st.expect(std::string("q.bin") + '\0' + "300" + '\0')) << "HD";
    // Emptied here so that the first data block stands at the very start of the text compared
    // below.
    st.got.clear();
    lb.remote_send(st.conn, pk(6, 6));
    ASSERT_TRUE(st.expect(pk(3, 1))) << "EF";
    std::string blocks = dt(data.substr(0, 256));
    blocks[1] = 0;   // a block of 256 bytes has the length byte 0
    EXPECT_EQ(st.got.substr(0, blocks.size()), blocks);
    EXPECT_TRUE(contains(st.got, dt(data.substr(256))));
    lb.remote_send(st.conn, pk(6, 3));
    ASSERT_TRUE(st.expect(pk(4, 1))) << "ET";
    lb.remote_send(st.conn, pk(6, 4));
    ASSERT_TRUE(st.expect("pub/> "));
    EXPECT_FALSE(contains(st.got, "no AT")) << st.got;
    ASSERT_TRUE(st.command("QUIT", "=>") && st.leave());
  });
}

TEST_F(FileServer, SysopFileCommandsAndTooComplexDirectories) {
  // The files f0 to f84 are one more than a listing takes: 85 are refused as too complex, and
  // after f84 is removed the 84 left are listed.
  for (int i = 0; i < 85; i++) write_file("fs/pub/docs/f" + std::to_string(i), "x");
  with_logind([&] {
    station st = fs_user("DL1SYS");   // not a sysop without rights: RM is unknown
    ASSERT_TRUE(st.command("RM readme.txt", "pub/> "));
    EXPECT_TRUE(contains(st.got, "Unknown: RM")) << st.got;
    ASSERT_TRUE(st.command("DIR docs", "pub/> "));
    EXPECT_TRUE(contains(st.got, "Sorry, directory too complex!")) << st.got;
    ASSERT_TRUE(st.command("QUIT", "=>") && st.leave());
  });
  unlink("fs/pub/docs/f84");
  in_session(
      [&] {
        // The order matters, as each command builds on the one before: the copy is renamed, then
        // deleted, and the second RM must find it gone. The last MD lacks its name and gets the
        // syntax line.
        char lines[][60] = {"LS docs", "CP readme.txt ../up/copy.txt", "MV ../up/copy.txt ../up/moved.txt",
                            "MD ../up/new", "RD ../up/new", "RM ../up/moved.txt", "RM ../up/moved.txt", "MD"};
        fs_reset();
        for (auto& line : lines) fs_command(line);
      },
      1);
  std::string out = read_file("temp/out.txt");
  EXPECT_TRUE(contains(out, "84 file(s) found.")) << out;
  EXPECT_TRUE(contains(out, "Copying file " + root() + "pub/readme.txt to " + root() + "up/copy.txt.")) << out;
  EXPECT_TRUE(contains(out, "Moving file ")) << out;
  EXPECT_TRUE(contains(out, "Directory " + root() + "up/new created.")) << out;
  EXPECT_TRUE(contains(out, "Directory " + root() + "up/new removed.")) << out;
  EXPECT_TRUE(contains(out, "File " + root() + "up/moved.txt deleted.")) << out;
  EXPECT_TRUE(contains(out, "File " + root() + "up/moved.txt does not exist.")) << out;
  EXPECT_TRUE(contains(out, "Syntax: VuvuDivi MD <DirName>")) << out;
}

TEST(TransferNames, ShortNamesKeepTheExtension) {
  char out[transfer_short_max + 1];
  transfer_shortname((std::string(56, 'a') + ".txt").c_str(), out);
  // The short form has 50 characters: 46 + "~" + 3 with an extension, whose dot gives way to the
  // "~", and 49 + "~" without one.
  EXPECT_EQ(std::string(out), std::string(46, 'a') + "~txt");
  transfer_shortname(std::string(60, 'b').c_str(), out);
  EXPECT_EQ(std::string(out), std::string(49, 'b') + "~");
  transfer_shortname("short.bin", out);
  EXPECT_STREQ(out, "short.bin");
  // The round trip starts from the DOS stamp because that counts in steps of two seconds; starting
  // from a Unix time, an odd second would be lost.
  uint32_t dos = dos_filetime(dos_filetime_to_time(0x5A2B3C4D));
  EXPECT_EQ(dos, 0x5A2B3C4Du);
}

}  // namespace
