// Benchmark of forwarding on the real binary over loopback TCP: 200 mails of
// 2 kB from one Varnuma to another in one FBB session with B1 (box_pair.h),
// and side by side in the same run the same 200 mails from LinFBB to
// Varnuma (fbb_peer.h; skipped when the peer is not installed). Prints mails
// per second and each side's CPU seconds per mail. The receiver's mail names
// (seven characters from the time of storing) allow 36 new mails per 4
// seconds, so 9 mails per second is the ceiling of any sender.
#include <signal.h>
#include <unistd.h>
#include <cstdio>
#include <fstream>
#include <string>
#include "integration/bench_client.h"
#include "integration/box_pair.h"
#include "integration/fbb_peer.h"
#include "integration/mail_texts.h"

namespace {

constexpr int mails = 200;
constexpr std::size_t mail_bytes = 2000;

double now_s() { return now_ms() / 1000; }

// Mails stored in a directory of a home: its index records.
int stored(const mailbox_process& box, const std::string& dir) {
  return static_cast<int>(box.file(dir + "/list.vrn").size() / 128);
}

struct figures {
  bool ok = false;
  double seconds = 0, sender_cpu = 0, receiver_cpu = 0;
};

// Runs start(), then waits until the receiver holds want mails in dir.
template <class Start>
figures measure(pid_t sender, const mailbox_process& receiver, const std::string& dir, int want, Start start) {
  figures f;
  double c_tx = cpu_seconds(sender), c_rx = cpu_seconds(receiver.pid), t0 = now_s();
  f.ok = start() && wait_for([&] { return stored(receiver, dir) >= want; }, 300000);
  f.seconds = now_s() - t0;
  f.sender_cpu = cpu_seconds(sender) - c_tx;
  f.receiver_cpu = cpu_seconds(receiver.pid) - c_rx;
  return f;
}

void report(const char* what, const figures& f) {
  std::printf("%-22s %s %5.1f s  %5.2f mails/s  CPU per mail: sender %6.2f ms, receiver %6.2f ms\n", what,
              f.ok ? "ok    " : "FAILED", f.seconds, mails / f.seconds, 1000 * f.sender_cpu / mails,
              1000 * f.receiver_cpu / mails);
  std::fflush(stdout);
}

std::string text_of(int i) { return english_text(i, mail_bytes); }

figures varnuma_to_varnuma() {
  box_pair pair;
  if (!pair.start()) return {};
  line_client u;
  if (!pair.login(pair.a, u)) return {};
  double t0 = now_s();
  for (int i = 0; i < mails; i++)
    if (!box_pair::send(u, "SP DL1BBB @ DB0BBB Bench " + std::to_string(i), text_of(i))) return {};
  std::printf("%-22s        %5.1f s  %5.2f mails/s  (typed by a user over TCP)\n", "intake at the sender",
              now_s() - t0, mails / (now_s() - t0));
  figures f = measure(pair.a.box.pid, pair.b.box, "user/dl1bbb", mails, [&] { return pair.forward(pair.a); });
  f.ok = f.ok && pair.wait_settled();
  return f;
}

figures linfbb_to_varnuma() {
  fbb_peer peer;
  std::vector<int> ports = free_ports(2);
  if (peer.script.empty() || ports.size() != 2) return {};
  mailbox_process box;
  linfbb_partner_home(box, ports[0], ports[1]);
  // LinFBB gets its mails while we do not listen yet: it cannot call us early
  if (!peer.start(ports[1], ports[0])) return {};
  line_client user;
  if (!peer.user(user)) return {};
  for (int i = 0; i < mails; i++)
    if (!fbb_peer::mail(user, "SP N0LOC @ N0XYZ", "Bench " + std::to_string(i), text_of(i))) return {};
  box.start();
  line_client console;
  if (!console.open_sysop_console(box.home) || !console.command("SETUSER N0FBB TTYPW fbbpw")) return {};
  pid_t fbb = 0;
  std::ifstream(peer.dir + "/xfbbd.pid") >> fbb;
  figures f = measure(fbb, box, "user/n0loc", mails, [&] { return console.command("SF N0FBB", "started."); });
  box.stop(SIGTERM);
  return f;
}

}  // namespace

// forward_bench [varnuma | linfbb]: one of the two runs only.
int main(int argc, char** argv) {
  std::string only = argc > 1 ? argv[1] : "";
  std::printf("%d mails of %zu bytes over loopback TCP, FBB protocol with B1\n", mails, mail_bytes);
  std::fflush(stdout);
  if (only != "linfbb") report("Varnuma -> Varnuma", varnuma_to_varnuma());
  if (only != "varnuma") report("LinFBB -> Varnuma", linfbb_to_varnuma());
  return 0;
}
