// Benchmark of the radio path on a simulated 1200-baud channel (real time):
// the raw link throughput of two plain AGW clients that hand Dire Wolf all
// their data at once, then in the same run the file server's AutoBIN and
// YAPP transfers of a file up and down to a user on the air, and the B1
// forwarding of English mails both ways between two mailboxes. Prints bytes
// per second of each and its ratio to the raw throughput (goals: transfers
// at least 0.9, mail text per second of forwarding at least 1.5).
// A download's time runs from the request (BGET, YAPP's RT) to the file's
// last byte, an upload's from its first byte to the stored file.
// Arguments: [file bytes (16384)] [mails each way (20)] [bytes per mail (2000)]
// [maxframes of the mailboxes' AGW backend (its default)].
#include <signal.h>
#include <sys/stat.h>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>
#include "forward/crc16.h"
#include "integration/on_air.h"
#include "integration/yapp_packets.h"

namespace {

double now_s() { return test_now_ms() / 1000.0; }

// Bytes per second of `bytes` handed at once from N0RAW on station 0 to
// N0SNK on station 1, until the last byte arrived; 0 on failure.
double raw_rate(radio_rig& rig, std::size_t bytes) {
  agw_test_client tx, rx;
  agw_in_frame f;
  if (!tx.open(rig.agw_port(0)) || !rx.open(rig.agw_port(1))) return 0;
  tx.send('X', 0, "N0RAW");
  rx.send('X', 0, "N0SNK");
  if (!tx.wait('X', f, 5000) || !rx.wait('X', f, 5000)) return 0;
  tx.send('C', 0, "N0RAW", "N0SNK", nullptr, 0, 0xF0);
  if (!tx.wait('C', f, 60000) || !rx.wait('C', f, 60000)) return 0;
  std::string data(bytes, 'x');
  double t0 = now_s();
  for (std::size_t at = 0; at < bytes; at += 256) tx.send_text('D', "N0RAW", "N0SNK", data.substr(at, 256));
  std::size_t got = 0;
  while (got < bytes && rx.wait('D', f, 120000)) got += f.data.size();
  double t = now_s() - t0;
  tx.send('d', 0, "N0RAW", "N0SNK");
  tx.wait('d', f, 60000);
  return got == bytes ? static_cast<double>(bytes) / t : 0;
}

// Real English prose for the mails: about `bytes` bytes of whole lines of
// the GPL's text from a place of its own for each mail (the made-up test
// text repeats itself and packs far better than English does).
std::string prose(int number, std::size_t bytes) {
  static const std::string corpus = [] {
    std::ifstream in("/usr/share/common-licenses/GPL-3");
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }();
  if (corpus.size() < 2 * bytes) return english_text(number, bytes);
  std::size_t at = corpus.find('\n', static_cast<std::size_t>(number) * 7919 % (corpus.size() - 2 * bytes)) + 1;
  std::size_t end = corpus.rfind('\n', at + bytes);
  return "Mail number " + std::to_string(number) + "\n" + corpus.substr(at, end + 1 - at);
}

struct figures {
  double raw = 0;
  void print(const char* what, bool ok, std::size_t bytes, double seconds, double goal) const {
    double rate = static_cast<double>(bytes) / seconds;
    std::printf("%-26s %s %7zu bytes %7.1f s %6.1f B/s  %.2f of raw (goal %.1f)\n", what, ok ? "ok    " : "FAILED",
                bytes, seconds, rate, rate / raw, goal);
    std::fflush(stdout);
  }
};

// Waits until the home file has size bytes.
bool stored(const mailbox_process& box, const std::string& name, std::size_t size, int ms = 600000) {
  return wait_for(
      [&] {
        struct stat st;
        return stat((box.home + "/" + name).c_str(), &st) == 0 && static_cast<std::size_t>(st.st_size) == size;
      },
      ms);
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t file_size = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 16384;
  int mails = argc > 2 ? std::atoi(argv[2]) : 20;
  std::size_t mail_bytes = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 2000;
  if (!radio_rig::direwolf_installed() || !radio_rig::chansim_built()) {
    std::printf("direwolf or tools/chansim missing: no figures\n");
    return 1;
  }
  radio_rig rig({"N0AAA", "N0BBB"}, 1);
  radio_pair pair(rig);
  if (!pair.prepare()) return 1;
  if (argc > 4)
    for (box_side* s : {&pair.a, &pair.b}) s->write("link.vrn", s->file("link.vrn") + "maxframes = " + argv[4] + "\n");
  std::string init = pair.a.file("init.vrn") + "fspath +fs\n";
  pair.a.write("init.vrn", init);
  mkdir((pair.a.box.home + "/fs").c_str(), 0755);
  std::string data(file_size, '\0');
  for (std::size_t i = 0; i < file_size; i++) data[i] = static_cast<char>((i * 2654435761u) >> 13);
  pair.a.write("fs/down.bin", data);
  if (!rig.ready(0) || !rig.ready(1) || !pair.launch() || !on_air(pair.a.box) || !on_air(pair.b.box)) {
    std::printf("mailboxes not on the air\n%s", pair.log().c_str());
    return 1;
  }
  figures fig;
  fig.raw = raw_rate(rig, file_size);
  std::printf("raw link (all at once)     %s %7zu bytes %6.1f B/s\n", fig.raw > 0 ? "ok    " : "FAILED", file_size,
              fig.raw);
  if (fig.raw <= 0) return 1;

  // the user N0USR on station 1 at DB0AAA's file server
  radio_user user("N0USR", "DB0AAA");
  if (!user.connect(rig, 1) || !user.first_login("Otto", "DB0AAA") || !user.command("FS", "/> ")) {
    std::printf("no user session: %s\n", user.got.c_str());
    return 1;
  }
  crc16s crc;
  crc.add(data.data(), data.size());
  bool ok = user.command("BPUT up.bin", "up.bin");
  user.got.clear();
  user.send_bytes("#BIN#" + std::to_string(file_size) + "#|" + std::to_string(crc.value()) + "#$0#up.bin\r");
  ok = ok && user.expect("#OK#");
  double t0 = now_s();
  user.send_bytes(data);
  ok = ok && stored(pair.a.box, "fs/up.bin", file_size);
  fig.print("AutoBIN up", ok && pair.a.file("fs/up.bin") == data, file_size, now_s() - t0, 0.9);
  ok = user.expect("/> ");

  user.got.clear();
  t0 = now_s();
  user.send("BGET down.bin");
  ok = ok && user.expect("#down.bin\r");
  std::size_t start = user.got.find("#down.bin\r") + 10;
  ok = ok && user.expect_bytes(data, start, 600000);
  fig.print("AutoBIN down", ok, file_size, now_s() - t0, 0.9);
  ok = user.expect("/> ");

  ok = ok && user.command("YPUT yup.bin", "YAPP-file");
  user.got.clear();
  user.send_bytes(yapp_packet(5, 1));
  ok = ok && user.expect_bytes(yapp_packet(6, 1));
  user.send_bytes(yapp_header("yup.bin", file_size));
  ok = ok && user.expect_bytes(yapp_packet(6, 6));
  t0 = now_s();
  user.send_bytes(yapp_blocks(data) + yapp_packet(3, 1));
  ok = ok && user.expect_bytes(yapp_packet(6, 3), 0, 600000);
  fig.print("YAPP up", ok && pair.a.file("fs/yup.bin") == data, file_size, now_s() - t0, 0.9);
  user.send_bytes(yapp_packet(4, 1));
  ok = user.expect("/> ");

  user.got.clear();
  user.send("YGET down.bin");
  ok = ok && user.expect_bytes(yapp_packet(5, 1));
  user.send_bytes(yapp_packet(6, 1));
  ok = ok && user.expect_bytes(std::string("down.bin") + '\0');
  user.got.clear();
  t0 = now_s();
  user.send_bytes(yapp_packet(6, 6));
  std::string blocks = yapp_blocks(data);
  ok = ok && user.expect_bytes(blocks + yapp_packet(3, 1), 0, 600000);
  fig.print("YAPP down", ok, file_size, now_s() - t0, 0.9);
  user.send_bytes(yapp_packet(6, 3));
  ok = ok && user.expect_bytes(yapp_packet(4, 1), blocks.size());
  user.send_bytes(yapp_packet(6, 4));
  user.expect("/> ");
  user.command("QUIT");
  user.leave();

  // B1 forwarding of English text both ways in one session
  std::vector<partner_mail> a_to_b = partner_mails("DB0AAA", "DB0BBB", mails, mail_bytes, prose);
  std::vector<partner_mail> b_to_a = partner_mails("DB0BBB", "DB0AAA", mails, mail_bytes, prose);
  std::size_t text = 0;
  for (auto* list : {&a_to_b, &b_to_a})
    for (const partner_mail& m : *list) text += m.text.size();
  ok = pair.type(pair.a, a_to_b) && pair.type(pair.b, b_to_a);
  t0 = now_s();
  ok = ok && pair.forward(pair.a) && pair.ended(pair.a, 1, 3600000);
  double t = now_s() - t0;
  int arrived = 0;
  for (const partner_mail& m : a_to_b) arrived += pair.arrived(pair.b, m);
  for (const partner_mail& m : b_to_a) arrived += pair.arrived(pair.a, m);
  char what[64];
  std::snprintf(what, sizeof what, "B1 fwd %dx%zu B English", mails, mail_bytes);
  fig.print(what, ok && arrived == 2 * mails, text, t, 1.5);
  if (!ok) std::printf("%s\n", pair.log().c_str());
  pair.a.box.stop(SIGTERM);
  pair.b.box.stop(SIGTERM);
  return 0;
}
