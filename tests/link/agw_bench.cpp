// Benchmark of the radio way in over two Dire Wolf stations at 1200 baud in
// real time: the time from a connect request to the connected state, and the
// throughput of a 10 kB transfer from the mailbox (makeconn, the byte-wise
// link output, the AGW backend) beside a bare AGW client that sends the same
// bytes in full frames with the same frames-in-flight limit over the same
// channel. Prints the figures; needs direwolf and tools/chansim.
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>
#include "integration/agw_client.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "link/agw.h"
#include "link/link.h"
#include "support/run_tasks.h"

namespace {

constexpr int total_bytes = 10240;
constexpr int paclen = 256;
constexpr int maxframes = 7;
constexpr int connect_runs = 5;

// The user's station: accepts every link to N0USR and counts what arrives.
struct receiver {
  std::atomic<int> bytes{0};
  std::atomic<long long> last_ms{0};
  std::atomic<bool> stop{false};
  std::thread thread;

  void start(int port) {
    thread = std::thread([this, port] {
      agw_test_client c;
      if (!c.open(port)) return;
      c.send('X', 0, "N0USR");
      agw_in_frame f;
      while (!stop) {
        if (!c.next(f, 200)) continue;
        if (f.h.kind == 'D') {
          bytes += static_cast<int>(f.data.size());
          last_ms = test_now_ms();
        }
      }
    });
  }
  void wait_for(int n) {
    while (bytes < n) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ~receiver() {
    stop = true;
    if (thread.joinable()) thread.join();
  }
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The bare client on the mailbox's station, in a thread of its own: full
// frames, at most maxframes outstanding, 'Y' asked every 100 ms. The
// mailbox's task asks it for one connect or one transfer at a time, so that
// the two take turns on the channel.
class bare_client {
 public:
  bare_client(int port, receiver& rx) : rx_(rx) {
    thread_ = std::thread([this, port] {
      if (!c_.open(port)) return;
      while (!stop_) {
        int job = job_;
        if (job == 1) connect_once();
        if (job == 2) transfer();
        if (job) job_ = 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
  }
  ~bare_client() {
    stop_ = true;
    thread_.join();
  }
  void start(int job) { job_ = job; }
  bool busy() const { return job_ != 0; }

  std::vector<double> connect_s;
  double bytes_per_s = 0;

 private:
  bool link_up() {
    c_.send('C', 0, "N0BAR", "N0USR", nullptr, 0, 0xF0);
    return c_.wait('C', f_, 60000);
  }
  void link_down() {
    while (c_.outstanding("N0BAR", "N0USR") > 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    c_.send('d', 0, "N0BAR", "N0USR");
    c_.wait('d', f_, 60000);
  }
  void connect_once() {
    long long t0 = test_now_ms();
    if (!link_up()) return;
    connect_s.push_back((test_now_ms() - t0) / 1000.0);
    link_down();
  }
  void transfer() {
    if (!link_up()) return;
    int base = rx_.bytes;
    std::vector<uint8_t> frame(paclen, 'b');
    long long start = test_now_ms();
    for (int sent = 0; sent < total_bytes;) {
      int y = c_.outstanding("N0BAR", "N0USR");
      for (; y >= 0 && y < maxframes && sent < total_bytes; y++) {
        int n = std::min(paclen, total_bytes - sent);
        c_.send('D', 0, "N0BAR", "N0USR", frame.data(), static_cast<std::size_t>(n), 0xF0);
        sent += n;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    rx_.wait_for(base + total_bytes);
    bytes_per_s = total_bytes / ((rx_.last_ms - start) / 1000.0);
    link_down();
  }

  receiver& rx_;
  agw_test_client c_;
  agw_in_frame f_;
  std::atomic<int> job_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace

int main() {
  if (!radio_rig::direwolf_installed() || !radio_rig::chansim_built()) {
    std::printf("agw_bench: needs direwolf and %s\n", radio_rig::chansim().c_str());
    return 1;
  }
  char dir[] = "/tmp/vn_agwbench_XXXXXX";
  if (!mkdtemp(dir) || chdir(dir) != 0) return 1;
  mkdir("trace", 0755);
  radio_rig rig({"N0BOX", "N0USR"}, 1);
  receiver rx;
  rx.start(rig.agw_port(1));

  bare_client bare(rig.agw_port(0), rx);
  std::vector<double> box_connect;
  double box_rate = 0;
  run_as_task([&] {
    agw_config cfg;
    agw_server_config s;
    s.port = rig.agw_port(0);
    cfg.servers.push_back(s);
    cfg.paclen = paclen;
    cfg.maxframes = maxframes;
    auto backend = agw_create(cfg);
    agw_driver& d = *backend;
    driver_register(&d);
    init_tnc();
    auto pause = [&d] {   // the link daemon's work goes on meanwhile
      d.housekeeping();
      t_delay(50);
    };
    auto bare_turn = [&](int job) {
      bare.start(job);
      while (bare.busy()) pause();
    };
    for (int i = 0; i < 200 && !d.servers_ready(); i++) pause();
    for (int i = 0; i < connect_runs; i++) {
      long long t0 = test_now_ms();
      if (!makeconn("N0BOX", "N0USR")) {
        std::printf("mailbox connect failed: %s\n", last_trace_line());
        break;
      }
      box_connect.push_back((test_now_ms() - t0) / 1000.0);
      link_disconnect(1);
      bare_turn(1);
    }
    if (makeconn("N0BOX", "N0USR")) {
      int ch = current_tcb->port;
      int base = rx.bytes;
      long long start = test_now_ms();
      for (int k = 0; k < total_bytes; k++) link_putc(ch, 'm');
      link_flush(ch);
      while (rx.bytes < base + total_bytes) pause();
      box_rate = total_bytes / ((rx.last_ms - start) / 1000.0);
      link_disconnect(1);
    }
    bare_turn(2);
    d.finish(60000);
    driver_unregister(&d);
  });

  std::printf("AGW over Dire Wolf, 1200 Bd, real time, paclen %d, %d frames in flight\n", paclen,
              maxframes);
  std::printf("connect request -> connected: mailbox median %.2f s, bare client median %.2f s (n=%d)\n",
              median(box_connect), median(bare.connect_s), connect_runs);
  std::printf("10 kB transfer: mailbox %.1f B/s, bare client %.1f B/s, ratio %.0f %%\n", box_rate,
              bare.bytes_per_s, bare.bytes_per_s > 0 ? 100 * box_rate / bare.bytes_per_s : 0);
  if (chdir("/") != 0) return 1;
  std::string cmd = std::string("rm -rf ") + dir;
  return std::system(cmd.c_str()) == 0 ? 0 : 1;
}
