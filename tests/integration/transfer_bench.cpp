// Benchmark of the file server's binary transfers on the real binary over
// loopback TCP: a 1 MB file up and down with AutoBIN and with YAPP (with
// checksums). Prints MB/s and the mailbox's CPU seconds per MB of each.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include "forward/crc16.h"
#include "integration/line_client.h"
#include "integration/process.h"
#include "integration/yapp_packets.h"

namespace {

// main sets up a generated file and a user, then runs four transfers one after another in a single
// file server session. Each is passed to report as a lambda that plays the caller's side of the
// protocol and returns whether it succeeded. Once the login has worked, the exit code depends only
// on the stored uploads matching the generated data, so a failed download shows only as FAILED in
// its line.
constexpr std::size_t file_size = 1 << 20;
const char* const prompt = "> ";

double now_s() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// User and system CPU seconds of a process.
double cpu_seconds(pid_t pid) {
  // Fields 14 and 15, user and system time, are found by counting blanks, which needs a program
  // name without blanks in field 2. An unreadable file gives 0.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string field;
  double ticks = 0;
  for (int i = 1; i <= 15 && stat >> field; i++)
    if (i == 14 || i == 15) ticks += std::stod(field);
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

void report(const char* what, const mailbox_process& box, const std::function<bool()>& run) {
  // The CPU count is read outside the timed span at both ends. A MB is 10^6 bytes, so the file
  // counts as 1.048576 MB and 0.5 s would print 2.10 MB/s.
  double c0 = cpu_seconds(box.pid), t0 = now_s();
  bool ok = run();
  double t = now_s() - t0, c = cpu_seconds(box.pid) - c0, mb = static_cast<double>(file_size) / 1e6;
  std::printf("%-14s %s %.2f MB/s, %.3f CPU-s per MB\n", what, ok ? "ok    " : "FAILED", mb / t, c / mb);
}

// Reads bytes until the text has arrived after position from; false on time-out.
bool wait_bytes(line_client& c, const std::string& text, std::size_t from = 0) {
  // The search comes before each read, so text already in got is found at once.
  for (int waited = 0; c.got.find(text, from) == std::string::npos; waited += 10)
    if (waited > 60000 || !c.read_some(10)) return false;
  return true;
}

}  // namespace

int main() {
  mailbox_process box;
  int port = free_tcp_port();
  std::ofstream(box.home + "/link.vrn") << "[tcp]\nlisten = 127.0.0.1 " << port << " raw\n";
  // The old text is read in full first, because opening the file for writing empties it.
  std::string init = box.file("init.vrn") + "fspath +fs\n";
  std::ofstream(box.home + "/init.vrn") << init;
  mkdir((box.home + "/fs").c_str(), 0755);
  std::string data(file_size, '\0');
  // Varied but repeatable bytes: byte 0 is 0, byte 1 is 2654435761 >> 13 = 324027, whose low 8
  // bits are 187.
  for (std::size_t i = 0; i < file_size; i++) data[i] = static_cast<char>((i * 2654435761u) >> 13);
  std::ofstream(box.home + "/fs/down.bin", std::ios::binary) << data;
  crc16s crc;
  crc.add(data.data(), data.size());
  box.start();
  line_client console;
  if (!console.open_sysop_console(box.home) || !console.command("SETUSER G1AAA TTYPW pw1234")) return 1;
  line_client c;
  if (!c.open_tcp(port) || !c.expect("login: ") || !c.command("G1AAA", "password: ") || !c.command("pw1234") ||
      !c.command("FS", prompt))
    return 1;

  report("AutoBIN up", box, [&] {
    if (!c.command("BPUT up.bin", "up.bin")) return false;
    c.got.clear();
    c.send_raw("#BIN#" + std::to_string(file_size) + "#|" + std::to_string(crc.value()) + "#$0#up.bin\r");
    if (!c.expect("#OK#")) return false;
    c.send_raw(data);
    return c.expect("BIN-RX OK", 60000) && c.expect(prompt);
  });
  report("AutoBIN down", box, [&] {
    // Clearing got makes the size test count this download alone; it checks the length, not the
    // content.
    c.got.clear();
    c.send("BGET down.bin");
    return wait_bytes(c, "BIN-TX OK") && c.expect(prompt) && c.got.size() > file_size;
  });
  report("YAPP up", box, [&] {
    if (!c.command("YPUT yup.bin", "YAPP-file")) return false;
    c.got.clear();
    c.send_raw(yapp_packet(5, 1));
    if (!wait_bytes(c, yapp_packet(6, 1))) return false;
    c.send_raw(yapp_header("yup.bin", file_size));
    if (!wait_bytes(c, yapp_packet(6, 6))) return false;
    c.send_raw(yapp_blocks(data) + yapp_packet(3, 1));
    std::size_t from = c.got.size();
    if (!wait_bytes(c, yapp_packet(6, 3), 0)) return false;
    c.send_raw(yapp_packet(4, 1));
    return wait_bytes(c, "reception complete", from) && c.expect(prompt);
  });
  report("YAPP down", box, [&] {
    c.got.clear();
    c.send("YGET down.bin");
    if (!wait_bytes(c, yapp_packet(5, 1))) return false;
    c.send_raw(yapp_packet(6, 1));
    if (!wait_bytes(c, "down.bin")) return false;
    // After this got holds only what follows the header, so the searches below can skip file_size
    // bytes: the file's own data could contain the packet's bytes by chance.
    c.got.clear();
    c.send_raw(yapp_packet(6, 6));
    if (!wait_bytes(c, yapp_packet(3, 1), file_size)) return false;
    c.send_raw(yapp_packet(6, 3));
    if (!wait_bytes(c, yapp_packet(4, 1), file_size)) return false;
    c.send_raw(yapp_packet(6, 4));
    return c.expect(prompt);
  });
  struct stat st;
  bool same = stat((box.home + "/fs/up.bin").c_str(), &st) == 0 && st.st_size == static_cast<off_t>(file_size) &&
              box.file("fs/up.bin") == data && box.file("fs/yup.bin") == data;
  std::printf("uploads stored byte for byte: %s\n", same ? "yes" : "NO");
  c.command("QUIT");
  c.command("BYE", "");
  box.stop(SIGTERM);
  return same ? 0 : 1;
}
