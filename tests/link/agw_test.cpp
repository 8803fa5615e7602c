// The AGW backend: the frame codec, the [agw] lines, and the driver against a
// fake AGW server in the same process (session start, connect and accept,
// send credit, disconnect, monitoring, malformed server streams, and the
// server pitfalls that must never be triggered: data for a link that is gone,
// bad calls, oversized frames, links left open), then against a real pair of
// Dire Wolf stations on the simulated channel.
#include "link/agw.h"
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>
#include "kernel/mainloop.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "link/link_config.h"
#include "integration/agw_client.h"
#include "support/file_text.h"
#include "support/run_tasks.h"
#include "util/endian.h"

namespace {

// ------------------------------------------------------------------ codec

std::vector<uint8_t> bytes(std::initializer_list<int> v) {
  std::vector<uint8_t> b;
  for (int x : v) b.push_back(static_cast<uint8_t>(x));
  return b;
}

// One AX.25 address: call shifted left, SSID byte 0x60 | ssid << 1.
void put_address(std::vector<uint8_t>& f, const char* call, int ssid, int top, bool last) {
  std::size_t n = std::strlen(call);
  for (std::size_t i = 0; i < 6; i++) f.push_back(static_cast<uint8_t>((i < n ? call[i] : ' ') << 1));
  f.push_back(static_cast<uint8_t>(top | 0x60 | ssid << 1 | (last ? 1 : 0)));
}

TEST(AgwCodec, HeaderLayoutIsTheWireFormat) {
  // 'R' reply exactly as Dire Wolf sends it
  auto wire = bytes({0, 0, 0, 0, 'R', 0, 0, 0});
  wire.resize(28, 0);
  for (int b : {8, 0, 0, 0, 0, 0, 0, 0}) wire.push_back(static_cast<uint8_t>(b));
  agw_header h;
  agw_get_header(wire.data(), h);
  EXPECT_EQ(h.kind, 'R');
  EXPECT_EQ(h.length, 8u);
  EXPECT_STREQ(h.from, "");

  agw_header c;
  c.port = 2;
  c.kind = 'D';
  c.pid = 0xF0;
  std::strcpy(c.from, "DB0ABC-15");
  std::strcpy(c.to, "N0BBB");
  c.length = 0x01020304;
  uint8_t out[agw_header_size];
  agw_put_header(c, out);
  EXPECT_EQ(out[0], 2);
  EXPECT_EQ(out[4], 'D');
  EXPECT_EQ(out[6], 0xF0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out + 8)), "DB0ABC-15");
  EXPECT_EQ(out[17], 0);   // NUL-terminated within its 10 bytes
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out + 18)), "N0BBB");
  EXPECT_EQ(get_le32(out + 28), 0x01020304u);
  EXPECT_EQ(get_le32(out + 32), 0u);
  // a call field without NUL is cut, never read past its 10 bytes
  std::memset(out + 8, 'A', 10);
  agw_get_header(out, h);
  EXPECT_STREQ(h.from, "AAAAAAAAA");
}

TEST(AgwCodec, CallRuleOfTheWire) {
  struct {
    const char* in;
    const char* canonical;   // null: refused
  } cases[] = {
      {"N0AAA", "N0AAA"},     {"n0aaa-1", "N0AAA-1"}, {"DB0ABC-15", "DB0ABC-15"},
      {"DB0ABC-0", "DB0ABC"}, {"CQ", "CQ"},           {"DB0ABCD", nullptr},
      {"DB0ABC-16", nullptr}, {"DB0ABC-", nullptr},   {"DB0ABC-01", nullptr},
      {"", nullptr},          {"-1", nullptr},        {"DB0/P", nullptr},
      {"bad call!", nullptr}, {"N0AAA-1x", nullptr},
  };
  for (auto& c : cases) {
    char out[call_text_size] = "";
    EXPECT_EQ(agw_callcheck(c.in, out), c.canonical != nullptr) << c.in;
    if (c.canonical) {
      EXPECT_STREQ(out, c.canonical) << c.in;
    }
  }
}

TEST(AgwCodec, ViaList) {
  char digis[2][call_text_size] = {"N0DIG", "WIDE2-1"};
  auto v = agw_via_list(digis, 2);
  ASSERT_EQ(v.size(), 21u);
  EXPECT_EQ(v[0], 2);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&v[1])), "N0DIG");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&v[11])), "WIDE2-1");
}

TEST(AgwCodec, RawFramesDecodeIntoAddressRecords) {
  ax25_modulo_table modulo;
  // SABME N0AAA-1 -> N0BBB (command, poll), then I and RR frames of that
  // link with two control bytes
  std::vector<uint8_t> sabme{0x00};
  put_address(sabme, "N0BBB", 0, 0x80, false);
  put_address(sabme, "N0AAA", 1, 0, true);
  sabme.push_back(0x7F);
  std::vector<uint8_t> i128{0x00};
  put_address(i128, "N0BBB", 0, 0x80, false);
  put_address(i128, "N0AAA", 1, 0, true);
  for (int b : {3 << 1, 5 << 1 | 1, 0xF0, int{'h'}, int{'i'}}) i128.push_back(static_cast<uint8_t>(b));
  // N(R) 4 without poll: the second control byte 0x08 is also a PID
  std::vector<uint8_t> i128_nr4(i128.begin(), i128.begin() + 15);
  for (int b : {1 << 1, 4 << 1, 0xF0, int{'B'}}) i128_nr4.push_back(static_cast<uint8_t>(b));
  std::vector<uint8_t> rr128{0x00};
  put_address(rr128, "N0AAA", 1, 0x80, false);
  put_address(rr128, "N0BBB", 0, 0, true);
  rr128.push_back(0x01);
  rr128.push_back(4 << 1 | 1);
  // modulo 8: I frame N(S)=2 N(R)=6 with poll
  std::vector<uint8_t> i8{0x10};
  put_address(i8, "N0BBB", 0, 0x80, false);
  put_address(i8, "N0AAA", 1, 0, true);
  for (int b : {6 << 5 | 1 << 4 | 2 << 1, 0xF0, int{'x'}}) i8.push_back(static_cast<uint8_t>(b));
  // UI via two digipeaters, the first already passed (H bit); UA response
  std::vector<uint8_t> ui{0x00};
  put_address(ui, "CQ", 0, 0x80, false);
  put_address(ui, "N0AAA", 0, 0, false);
  put_address(ui, "N0DIG", 0, 0x80, false);
  put_address(ui, "WIDE2", 1, 0, true);
  for (int b : {0x03, 0xF0, int{'b'}, 0, int{'c'}}) ui.push_back(static_cast<uint8_t>(b));
  std::vector<uint8_t> ua{0x00};
  put_address(ua, "N0AAA", 1, 0, false);
  put_address(ua, "N0BBB", 0, 0x80, true);
  ua.push_back(0x73);
  struct {
    const char* name;
    std::vector<uint8_t>* frame;
    int kind, command, poll, nr, ns, pid, digis, passed;
    const char* data;
  } cases[] = {
      {"SABME", &sabme, fk_sabm, 1, 1, 0, 0, 0, 0, 0, ""},
      {"I mod 128", &i128, fk_i, 1, 1, 5, 3, 0xF0, 0, 0, "hi"},
      {"I mod 128 N(R) 4", &i128_nr4, fk_i, 1, 0, 4, 1, 0xF0, 0, 0, "B"},
      {"RR mod 128", &rr128, fk_rr, 1, 1, 4, 0, 0, 0, 0, ""},
      {"I mod 8", &i8, fk_i, 1, 1, 6, 2, 0xF0, 0, 0, "x"},
      {"UI via", &ui, fk_ui, 1, 0, 0, 0, 0xF0, 2, 1, std::string("b\0c", 3).c_str()},
      {"UA", &ua, fk_ua, 0, 1, 0, 0, 0, 0, 0, ""},
  };
  for (auto& c : cases) {
    address_record r;
    ASSERT_TRUE(agw_raw_decode(c.frame->data(), c.frame->size(), modulo, r)) << c.name;
    EXPECT_EQ(r.kind, c.kind) << c.name;
    EXPECT_EQ(r.command, c.command) << c.name;
    EXPECT_EQ(r.poll, c.poll) << c.name;
    EXPECT_EQ(r.nr, c.nr) << c.name;
    EXPECT_EQ(r.ns, c.ns) << c.name;
    EXPECT_EQ(r.pid, c.pid) << c.name;
    EXPECT_EQ(r.digi_count, c.digis) << c.name;
    EXPECT_EQ(r.digis_passed, c.passed) << c.name;
    EXPECT_EQ(r.dama, 0) << c.name;
  }
  address_record r;
  ASSERT_TRUE(agw_raw_decode(i128_nr4.data(), i128_nr4.size(), modulo, r));
  EXPECT_EQ(r.data, bytes({'B'}));
  ASSERT_TRUE(agw_raw_decode(ui.data(), ui.size(), modulo, r));
  EXPECT_STREQ(r.source, "N0AAA");
  EXPECT_STREQ(r.destination, "CQ");
  EXPECT_STREQ(r.digis[0], "N0DIG");
  EXPECT_STREQ(r.digis[1], "WIDE2-1");
  EXPECT_EQ(r.data, bytes({'b', 0, 'c'}));   // binary-safe, unlike the text monitor
  ASSERT_TRUE(agw_raw_decode(sabme.data(), sabme.size(), modulo, r));
  EXPECT_STREQ(r.source, "N0AAA-1");
  // broken address fields and frames too short are refused, never overread
  std::vector<uint8_t> endless{0x00};
  for (int i = 0; i < 11; i++) put_address(endless, "N0AAA", 0, 0, false);
  endless.push_back(0x03);
  std::vector<uint8_t> no_control(sabme.begin(), sabme.end() - 1);
  for (auto* f : {&endless, &no_control}) EXPECT_FALSE(agw_raw_decode(f->data(), f->size(), modulo, r));
  for (std::size_t n = 0; n < 16; n++) EXPECT_FALSE(agw_raw_decode(sabme.data(), n, modulo, r)) << n;
}

TEST(AgwCodec, MonitorTextLines) {
  ax25_modulo_table modulo;
  struct {
    std::string line;
    int port, kind, command, poll, nr, ns, pid, digis;
    const char *source, *destination;
    std::string data;
  } cases[] = {
      {" 1:Fm N0AAA-1 To N0BBB-1 <SABME P=1 >[10:07:35]\r", 0, fk_sabm, 1, 1, 0, 0, 0, 0,
       "N0AAA-1", "N0BBB-1", ""},
      {" 1:Fm N0BBB-1 To N0AAA-1 <UA F=1 >[10:07:37]\r", 0, fk_ua, 0, 1, 0, 0, 0, 0, "N0BBB-1",
       "N0AAA-1", ""},
      {" 1:Fm N0AAA-1 To N0BBB-1 <I S0 R0 pid=0xF0 Len=7 P=0 >[10:07:41]\rping 0\r\r", 0, fk_i,
       1, 0, 0, 0, 0xF0, 0, "N0AAA-1", "N0BBB-1", "ping 0\r"},
      {" 2:Fm N0AAA-1 To N0BBB-1 <RR R1 F=0 >[10:07:43]\r", 1, fk_rr, 0, 0, 1, 0, 0, 0,
       "N0AAA-1", "N0BBB-1", ""},
      {" 1:Fm N0AAA-1 To CQ Via N0DIG,WIDE2-1 <UI pid=F0 Len=11 PF=0 >[10:28:40]\rvia beacon\r\r",
       0, fk_ui, 1, 0, 0, 0, 0xF0, 2, "N0AAA-1", "CQ", "via beacon\r"},
      {" 1:Fm N0AAA-1 To N0BBB-1 <XID P=1 Len=27 >[10:07:38]\r\x82\x80\r", 0, 0, 1, 1, 0, 0, 0,
       0, "N0AAA-1", "N0BBB-1", ""},
      // another server's layout
      {" 1:Fm DB0ABC To DL1XYZ <I R3 S1 pid=F0 Len=4 >[10:00:00]\rtext\r", 0, fk_i, 1, 0, 3, 1,
       0xF0, 0, "DB0ABC", "DL1XYZ", "text"},
      // Len larger than what came (the server cut the info at a NUL)
      {" 1:Fm N0AAA To N0BBB <I S1 R2 pid=0xF0 Len=90 P=0 >[10:00:00]\rcut", 0, fk_i, 1, 0, 2, 1,
       0xF0, 0, "N0AAA", "N0BBB", "cut"},
  };
  for (auto& c : cases) {
    address_record r;
    std::string wire = c.line + std::string(1, '\0');
    ASSERT_TRUE(agw_text_decode(reinterpret_cast<const uint8_t*>(wire.data()), wire.size(), modulo, r))
        << c.line;
    EXPECT_EQ(r.port, c.port) << c.line;
    EXPECT_EQ(r.kind, c.kind) << c.line;
    EXPECT_EQ(r.command, c.command) << c.line;
    EXPECT_EQ(r.poll, c.poll) << c.line;
    EXPECT_EQ(r.nr, c.nr) << c.line;
    EXPECT_EQ(r.ns, c.ns) << c.line;
    EXPECT_EQ(r.pid, c.pid) << c.line;
    EXPECT_EQ(r.digi_count, c.digis) << c.line;
    EXPECT_STREQ(r.source, c.source) << c.line;
    EXPECT_STREQ(r.destination, c.destination) << c.line;
    EXPECT_EQ(std::string(r.data.begin(), r.data.end()), c.data) << c.line;
  }
  for (std::string bad : {"", "hello", " 1:Fm N0AAA To N0BBB", " 0:Fm A To B <UI >\r",
                          " 1:Fm N0AAA To N0BBB <I S0 R0 pid=0xF0 Len=7"}) {
    address_record r;
    EXPECT_FALSE(agw_text_decode(reinterpret_cast<const uint8_t*>(bad.data()), bad.size(), modulo, r))
        << bad;
  }
}

TEST(AgwConfig, SectionLines) {
  agw_config cfg;
  for (const char* line : {"server = 127.0.0.1:8000", "server localhost", "server = [::1]:8001",
                           "port = 9", "route = DB0ABC 1", "route = db0xyz-2 8", "maxframes = 4",
                           "paclen = 128", "timeout = 30"})
    EXPECT_TRUE(agw_config_line(line, cfg)) << line;
  ASSERT_EQ(cfg.servers.size(), 3u);
  EXPECT_EQ(cfg.servers[0].host, "127.0.0.1");
  EXPECT_EQ(cfg.servers[1].host, "localhost");
  EXPECT_EQ(cfg.servers[1].port, 8000);
  EXPECT_EQ(cfg.servers[2].host, "::1");
  EXPECT_EQ(cfg.servers[2].port, 8001);
  EXPECT_EQ(cfg.port, 9);
  ASSERT_EQ(cfg.routes.size(), 2u);
  EXPECT_STREQ(cfg.routes[1].call, "DB0XYZ-2");
  EXPECT_EQ(cfg.routes[1].port, 8);
  EXPECT_EQ(cfg.maxframes, 4);
  EXPECT_EQ(cfg.paclen, 128);
  EXPECT_EQ(cfg.timeout, 30);
  for (const char* bad : {"server = host:0", "server = host:x", "port = 32", "route = DB0ABC",
                          "route = DB0ABCDEF 1", "maxframes = 0", "paclen = 2000", "timeout = 1",
                          "unknown = 1"})
    EXPECT_FALSE(agw_config_line(bad, cfg)) << bad;
  EXPECT_TRUE(agw_config_line("server = a:1", cfg));
  EXPECT_FALSE(agw_config_line("server = b:1", cfg));   // more than 4 servers
  EXPECT_EQ(cfg.servers.size(), 4u);
  EXPECT_EQ(cfg.paclen, 128);
  // the default section parses without a complaint
  agw_config def;
  std::string text = agw_default_section;
  for (std::size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) {
    std::string line = text.substr(at, nl - at);
    if (line[0] != '[') {
      EXPECT_TRUE(agw_config_line(line.c_str(), def)) << line;
    }
  }
  EXPECT_EQ(def.servers.size(), 1u);
}

// ------------------------------------------------------------------ fake server

struct frame_in {
  agw_header h;
  std::vector<uint8_t> data;
  std::string text() const { return std::string(data.begin(), data.end()); }
};

// An AGW server in the test process, served by the kernel's main loop. By
// default it answers the session start like Dire Wolf ('R', 'G', 'X') and
// 'Y' with `outstanding`; everything the driver sends is kept in `got`.
class fake_server {
 public:
  fake_server() { start(); }
  ~fake_server() {
    drop_client();
    stop();
  }
  // listens (again on the same port after stop)
  void start() {
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    int one = 1;
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    ::listen(listen_fd_, 4);
    poll_add(listen_fd_, POLLIN, on_accept, this);
  }
  // stops listening (a server that is not running)
  void stop() {
    if (listen_fd_ < 0) return;
    poll_remove(listen_fd_);
    close(listen_fd_);
    listen_fd_ = -1;
  }
  void drop_client() {
    if (client_ < 0) return;
    poll_remove(client_);
    close(client_);
    client_ = -1;
  }
  void send(char kind, int port_no, const char* from, const char* to, const void* data = nullptr,
            std::size_t n = 0) {
    agw_header h;
    h.kind = kind;
    h.port = port_no;
    std::snprintf(h.from, sizeof h.from, "%s", from);
    std::snprintf(h.to, sizeof h.to, "%s", to);
    h.length = static_cast<uint32_t>(n);
    std::vector<uint8_t> b(agw_header_size + n);
    agw_put_header(h, b.data());
    if (n) std::memcpy(&b[agw_header_size], data, n);
    raw(b.data(), b.size());
  }
  void send_text(char kind, const char* from, const char* to, const std::string& text) {
    std::string t = text + std::string(1, '\0');
    send(kind, 0, from, to, t.data(), t.size());
  }
  void raw(const void* p, std::size_t n) {
    if (client_ >= 0 && ::send(client_, p, n, MSG_NOSIGNAL) < 0) drop_client();
  }
  int count(char kind) const {
    int n = 0;
    for (auto& f : got) n += f.h.kind == kind;
    return n;
  }
  const frame_in* last(char kind) const {
    for (auto it = got.rbegin(); it != got.rend(); ++it)
      if (it->h.kind == kind) return &*it;
    return nullptr;
  }
  bool connected() const { return client_ >= 0; }

  int port = 0;
  int connections = 0;
  int outstanding = 0;
  bool answer_start = true;
  std::string ports = "2;Port1 first;Port2 second;Port3 INVALID CHANNEL;";
  std::vector<frame_in> got;

 private:
  static void on_accept(int, short, void* ctx) {
    auto* s = static_cast<fake_server*>(ctx);
    int fd = ::accept4(s->listen_fd_, nullptr, nullptr, SOCK_NONBLOCK);
    if (fd < 0) return;
    s->replacing_ = true;   // first what the last one sent, then it goes
    while (s->client_ >= 0) on_data(s->client_, POLLIN, s);
    s->replacing_ = false;
    s->client_ = fd;
    s->connections++;
    s->in_.clear();
    poll_add(fd, POLLIN, on_data, s);
  }
  static void on_data(int fd, short, void* ctx) {
    auto* s = static_cast<fake_server*>(ctx);
    uint8_t buf[4096];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EAGAIN && !s->replacing_) return;
    if (n <= 0) {
      s->drop_client();
      return;
    }
    s->in_.insert(s->in_.end(), buf, buf + n);
    while (s->in_.size() >= agw_header_size) {
      frame_in f;
      agw_get_header(s->in_.data(), f.h);
      if (s->in_.size() < agw_header_size + f.h.length) break;
      f.data.assign(s->in_.begin() + agw_header_size, s->in_.begin() + agw_header_size + f.h.length);
      s->in_.erase(s->in_.begin(), s->in_.begin() + agw_header_size + f.h.length);
      s->got.push_back(f);
      s->answer(f);
    }
  }
  void answer(const frame_in& f) {
    if (!answer_start && (f.h.kind == 'R' || f.h.kind == 'G')) return;
    if (f.h.kind == 'R') {
      auto v = bytes({0xd5, 0x07, 0, 0, 0x7f, 0, 0, 0});
      send('R', 0, "", "", v.data(), v.size());
    } else if (f.h.kind == 'G') {
      send('G', 0, "", "", ports.c_str(), ports.size() + 1);
    } else if (f.h.kind == 'X') {
      uint8_t ok = 1;
      send('X', 0, f.h.from, "", &ok, 1);
    } else if (f.h.kind == 'Y') {
      uint8_t v[4];
      put_le32(v, static_cast<uint32_t>(outstanding));
      send('Y', f.h.port, f.h.from, f.h.to, v, 4);
    }
  }

  int listen_fd_ = -1;
  int client_ = -1;
  bool replacing_ = false;
  std::vector<uint8_t> in_;
};

class AgwDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vn_agw_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    std::filesystem::create_directory("trace");
  }
  void TearDown() override {
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
  }
  agw_config config(int port) {
    agw_config cfg;
    agw_server_config s;
    s.port = port;
    cfg.servers.push_back(s);
    cfg.maxframes = 2;
    cfg.paclen = 100;
    cfg.timeout = 10;
    agw_route r{"DB0FAR", 1};
    cfg.routes.push_back(r);
    return cfg;
  }
  // waits (as a task) until cond holds; the driver's periodic work runs meanwhile
  static bool wait_for(agw_driver& d, const std::function<bool()>& cond, int ms = 3000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!cond()) {
      if (std::chrono::steady_clock::now() > end) return false;
      d.housekeeping();
      t_delay(20);
    }
    return true;
  }
  // a driver attached to the fake server, the mailbox call registered
  static bool ready(agw_driver& d, fake_server& srv) {
    d.listen("DB0BOX");
    return wait_for(d, [&] { return d.servers_ready() == 1 && srv.count('X') >= 1; });
  }
  // an outgoing link DB0BOX -> N0BBB that the server has reported up
  static int connected_link(agw_driver& d, fake_server& srv) {
    int conn = d.connect("DB0BOX", "N0BBB");
    if (!conn || !wait_for(d, [&] { return srv.count('C') == 1; })) return 0;
    srv.send_text('C', "N0BBB", "DB0BOX", "*** CONNECTED With Station N0BBB\r");
    return wait_for(d, [&] { return d.state(conn) == ls_connected; }) ? conn : 0;
  }

  std::string dir_;
  std::filesystem::path old_;
};

TEST_F(AgwDriver, StartsFromTheAgwSectionOfLinkVrn) {
  run_as_task([&] {
    fake_server srv;
    std::FILE* f = std::fopen("link.vrn", "w");
    std::fprintf(f, "[tcp]\n[agw]\nserver = 127.0.0.1:%d ; the fake\npaclen 128\n", srv.port);
    std::fclose(f);
    link_config_load("link.vrn");
    agw_driver* d = agw_start();
    ASSERT_NE(d, nullptr);
    auto& list = link_driver_list();
    EXPECT_NE(std::find(list.begin(), list.end(), d), list.end());
    ASSERT_TRUE(wait_for(*d, [&] { return d->servers_ready() == 1; }));
    f = std::fopen("link.vrn", "w");
    std::fprintf(f, "[tcp]\n");   // no [agw] section: no radio backend
    std::fclose(f);
    link_config_load("link.vrn");
    EXPECT_EQ(agw_start(), nullptr);
    EXPECT_EQ(std::find(list.begin(), list.end(), d), list.end());
  });
}

TEST_F(AgwDriver, SessionStartRegistersCallsAndReadsVersionAndPorts) {
  run_as_task([&] {
    fake_server srv;
    auto backend = agw_create(config(srv.port));
    agw_driver& d = *backend;
    EXPECT_TRUE(d.present());
    d.listen("db0box");
    d.listen("DB0BOX-0");   // the same call: registered once
    d.listen("bad call!");  // never sent: the server would not answer
    ASSERT_TRUE(wait_for(d, [&] { return d.servers_ready() == 1; }));
    EXPECT_STREQ(d.version(), "2005.127");
    ASSERT_GE(srv.got.size(), 3u);
    EXPECT_EQ(srv.got[0].h.kind, 'R');
    EXPECT_EQ(srv.got[1].h.kind, 'G');
    ASSERT_EQ(srv.count('X'), 1);
    EXPECT_STREQ(srv.last('X')->h.from, "DB0BOX");
    d.listen("DB0BOX-2");   // after the start: sent at once
    ASSERT_TRUE(wait_for(d, [&] { return srv.count('X') == 2; }));
    EXPECT_STREQ(srv.last('X')->h.from, "DB0BOX-2");
  });
}

TEST_F(AgwDriver, OutgoingConnectSendsOnlyValidFramesOnListedPorts) {
  run_as_task([&] {
    fake_server srv;
    srv.ports = "1;Port1 only;Port2 INVALID CHANNEL;";
    agw_config cfg = config(srv.port);
    cfg.routes.push_back(agw_route{"DB0VIA", 0});
    auto backend = agw_create(cfg);
    agw_driver& d = *backend;
    ASSERT_TRUE(ready(d, srv));
    // refused before anything is sent: bad calls, too many digipeaters, and a
    // port the server did not list (DB0FAR is routed to port 1)
    for (const char* path : {"DB0ABCDEF", "DB0ABC-16", "", "N0BBB A1 A2 A3 A4 A5 A6 A7 A8",
                             "DB0FAR", "N0BBB bad!call"})
      EXPECT_EQ(d.connect("DB0BOX", path), 0) << path;
    EXPECT_EQ(d.connect("lower case is raised but this is long", "N0BBB"), 0);
    EXPECT_EQ(srv.count('C') + srv.count('v'), 0);
    int direct = d.connect("DB0BOX", "n0bbb");
    int via = d.connect("DB0BOX-1", "DB0VIA VIA N0DIG,N0DIG-2");
    EXPECT_NE(direct, 0);
    EXPECT_NE(via, 0);
    EXPECT_EQ(d.connect("DB0BOX", "N0BBB"), 0);   // the pair is busy: the server would ignore it
    ASSERT_TRUE(wait_for(d, [&] { return srv.count('C') == 1 && srv.count('v') == 1; }));
    const frame_in* c = srv.last('C');
    EXPECT_STREQ(c->h.from, "DB0BOX");
    EXPECT_STREQ(c->h.to, "N0BBB");
    EXPECT_EQ(c->h.pid, 0xF0);
    const frame_in* v = srv.last('v');
    // DB0BOX-1 is no mycall: registered first (the server connects only from
    // registered calls), yet not accepted for incoming links
    ASSERT_EQ(srv.count('X'), 2);
    EXPECT_STREQ(srv.last('X')->h.from, "DB0BOX-1");
    EXPECT_LT(srv.last('X'), v);
    ASSERT_EQ(v->data.size(), 21u);
    EXPECT_EQ(v->data[0], 2);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&v->data[11])), "N0DIG-2");
    EXPECT_EQ(d.state(direct), ls_setup);
    // data for a link that is not up yet never reaches the server
    const uint8_t text[] = "early";
    d.send(direct, text, 5);
    d.push(direct);
    EXPECT_EQ(d.send_credit(direct), 0);
    EXPECT_EQ(d.find("DB0BOX", "N0BBB"), direct);
    address_record r;
    ASSERT_TRUE(d.address(via, r));
    EXPECT_STREQ(r.destination, "DB0VIA");
    EXPECT_STREQ(r.source, "DB0BOX-1");
    EXPECT_EQ(r.digi_count, 2);
    srv.send_text('C', "N0BBB", "DB0BOX", "*** CONNECTED With Station N0BBB\r");
    srv.send_text('d', "DB0VIA", "DB0BOX-1", "*** DISCONNECTED RETRYOUT With DB0VIA\r");
    ASSERT_TRUE(wait_for(d, [&] { return d.state(direct) == ls_connected && d.state(via) == 0; }));
    EXPECT_EQ(srv.count('D'), 0);
  });
}

TEST_F(AgwDriver, SendCreditFollowsTheOutstandingFrames) {
  run_as_task([&] {
    fake_server srv;
    auto backend = agw_create(config(srv.port));   // 2 frames of 100 bytes in flight
    agw_driver& d = *backend;
    ASSERT_TRUE(ready(d, srv));
    int conn = connected_link(d, srv);
    ASSERT_NE(conn, 0);
    EXPECT_EQ(d.send_credit(conn), 200);
    std::vector<uint8_t> data(250, 'a');
    d.send(conn, data.data(), 150);   // one full frame leaves at once
    EXPECT_EQ(d.send_credit(conn), 50);
    d.push(conn);                     // the rest as a short frame
    EXPECT_EQ(d.send_credit(conn), 0);
    d.send(conn, data.data(), 250);   // a caller ignoring the credit still gets full frames
    ASSERT_TRUE(wait_for(d, [&] { return srv.count('D') == 4; }));
    for (auto& f : srv.got) {
      if (f.h.kind != 'D') continue;
      EXPECT_LE(f.data.size(), 100u);
      EXPECT_STREQ(f.h.from, "DB0BOX");
      EXPECT_STREQ(f.h.to, "N0BBB");
      EXPECT_EQ(f.h.pid, 0xF0);
    }
    // the server still holds 4 frames; then the remote acknowledges them
    srv.outstanding = 4;
    ASSERT_TRUE(wait_for(d, [&] { return srv.count('Y') >= 1; }));
    const frame_in* y = srv.last('Y');
    EXPECT_STREQ(y->h.from, "DB0BOX");   // own call first, as Dire Wolf wants it
    EXPECT_STREQ(y->h.to, "N0BBB");
    EXPECT_EQ(d.send_credit(conn), 0);
    srv.outstanding = 1;
    ASSERT_TRUE(wait_for(d, [&] { return d.send_credit(conn) == 100 - 50; }));
    srv.outstanding = 0;
    ASSERT_TRUE(wait_for(d, [&] { return d.send_credit(conn) == 200 - 50; }));
    // received data comes out block by block
    srv.send('D', 0, "N0BBB", "DB0BOX", "hello\r", 6);
    srv.send('D', 0, "N0BBB", "DB0BOX", "more", 4);
    std::vector<uint8_t> block;
    ASSERT_TRUE(wait_for(d, [&] { return d.receive(conn, block); }));
    EXPECT_EQ(std::string(block.begin(), block.end()), "hello\r");
    ASSERT_TRUE(wait_for(d, [&] { return d.receive(conn, block); }));
    EXPECT_EQ(std::string(block.begin(), block.end()), "more");
    EXPECT_FALSE(d.receive(conn, block));
  });
}

// Dire Wolf keeps counting the unacknowledged frames of a link that died for
// the next link of the same pair: a count the link's own frames do not
// explain is taken as the base and never holds up the sender.
TEST_F(AgwDriver, ACountLeftByAnEarlierLinkDoesNotHoldUpTheNext) {
  run_as_task([&] {
    fake_server srv;
    auto backend = agw_create(config(srv.port));   // 2 frames of 100 bytes in flight
    agw_driver& d = *backend;
    ASSERT_TRUE(ready(d, srv));
    srv.outstanding = 8;              // before the link sent anything
    int conn = connected_link(d, srv);
    ASSERT_NE(conn, 0);
    // asked at once, before any data: the base
    ASSERT_TRUE(wait_for(d, [&] { return srv.count('Y') == 1; }));
    std::vector<uint8_t> data(200, 'a');
    ASSERT_TRUE(wait_for(d, [&] { return d.send_credit(conn) == 200; }));
    // the server answers `count` from now on; true once a query has been
    // answered with it (or none is needed: the full credit)
    auto server_counts = [&](int count) {
      srv.outstanding = count;
      int asked = srv.count('Y');
      return wait_for(d, [&] { return d.send_credit(conn) == 200 || srv.count('Y') >= asked + 2; });
    };
    d.send(conn, data.data(), 200);
    ASSERT_TRUE(server_counts(10));   // its own two frames on top
    EXPECT_EQ(d.send_credit(conn), 0);
    ASSERT_TRUE(server_counts(9));    // one acknowledged
    EXPECT_EQ(d.send_credit(conn), 100);
    ASSERT_TRUE(server_counts(12));   // more than its one frame explains
    EXPECT_EQ(d.send_credit(conn), 100);
    ASSERT_TRUE(server_counts(3));    // below the base: the stale frames went
    EXPECT_EQ(d.send_credit(conn), 200);
    d.send(conn, data.data(), 100);
    ASSERT_TRUE(server_counts(4));
    EXPECT_EQ(d.send_credit(conn), 100);
    // the disconnect waits for its own frame, not for the stale ones
    d.disconnect(conn);
    ASSERT_TRUE(server_counts(4));
    EXPECT_EQ(srv.count('d'), 0);
    srv.outstanding = 3;
    ASSERT_TRUE(wait_for(d, [&] { return srv.count('d') == 1; }));
    std::string log = traces();
    std::size_t at = log.find("still counts 8 frames of an earlier link");
    EXPECT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find("of an earlier link", at + 40), std::string::npos) << "logged once: " << log;
  });
}

TEST_F(AgwDriver, NoDataAfterTheLinkIsGone) {
  run_as_task([&] {
    fake_server srv;
    auto backend = agw_create(config(srv.port));
    agw_driver& d = *backend;
    ASSERT_TRUE(ready(d, srv));
    int conn = connected_link(d, srv);
    ASSERT_NE(conn, 0);
    const uint8_t text[] = "pending";
    d.send(conn, text, 7);   // not yet a full frame
    srv.send_text('d', "N0BBB", "DB0BOX", "*** DISCONNECTED From Station N0BBB\r");
    ASSERT_TRUE(wait_for(d, [&] { return d.state(conn) == ls_disconnected; }));
    d.push(conn);
    d.send(conn, text, 7);
    d.push(conn);
    EXPECT_EQ(d.send_credit(conn), 0);
    d.disconnect(conn);      // the server has ended it: no 'd' either
    d.release(conn);
    t_delay(100);
    EXPECT_EQ(srv.count('D'), 0);
    EXPECT_EQ(srv.count('d'), 0);
    EXPECT_EQ(d.find("DB0BOX", "N0BBB"), 0);
    // the same pair can be connected again
    srv.got.clear();
    EXPECT_NE(connected_link(d, srv), 0);
  });
}

TEST_F(AgwDriver, DisconnectWaitsUntilTheServerHasSentEverything) {
  run_as_task([&] {
    fake_server srv;
    auto backend = agw_create(config(srv.port));
    agw_driver& d = *backend;
    ASSERT_TRUE(ready(d, srv));
    int conn = connected_link(d, srv);
    ASSERT_NE(conn, 0);
    const uint8_t text[] = "73, bye\r";
    d.send(conn, text, 8);
    srv.outstanding = 1;
    d.disconnect(conn);      // the tail leaves first; 'd' only when acknowledged
    ASSERT_TRUE(wait_for(d, [&] { return srv.count('D') == 1 && srv.count('Y') >= 2; }));
    EXPECT_EQ(srv.count('d'), 0);
    EXPECT_NE(d.state(conn) & 7, 0);   // still being disconnected
    EXPECT_NE(d.find("DB0BOX", "N0BBB"), 0);   // the pair stays busy meanwhile
    srv.outstanding = 0;
    ASSERT_TRUE(wait_for(d, [&] { return srv.count('d') == 1; }));
    EXPECT_EQ(srv.last('d')->h.to[0], 'N');
    EXPECT_NE(d.state(conn) & 7, 0);   // until the server confirms
    srv.send_text('d', "N0BBB", "DB0BOX", "*** DISCONNECTED From Station N0BBB\r");
    ASSERT_TRUE(wait_for(d, [&] { return d.state(conn) == ls_disconnected; }));
    EXPECT_EQ(srv.count('D'), 1);
  });
}

TEST_F(AgwDriver, IncomingLinksAreAcceptedOnlyForRegisteredCalls) {
  run_as_task([&] {
    fake_server srv;
    auto backend = agw_create(config(srv.port));
    agw_driver& d = *backend;
    ASSERT_TRUE(ready(d, srv));
    EXPECT_EQ(d.accept("DB0BOX"), 0);
    srv.send_text('C', "N0USR-3", "DB0BOX", "*** CONNECTED To Station N0USR-3\r");
    srv.send_text('C', "N0USR", "DB0OTH", "*** CONNECTED To Station N0USR\r");   // not ours
    int conn = 0;
    ASSERT_TRUE(wait_for(d, [&] { return (conn = d.accept("DB0BOX")) != 0; }));
    EXPECT_EQ(d.accept("DB0BOX"), 0);   // handed out once
    EXPECT_EQ(d.state(conn), ls_connected);
    address_record r;
    ASSERT_TRUE(d.address(conn, r));
    EXPECT_STREQ(r.destination, "N0USR-3");
    EXPECT_STREQ(r.source, "DB0BOX");
    // the link to a call nobody registered here is refused with 'd'
    ASSERT_TRUE(wait_for(d, [&] { return srv.count('d') == 1; }));
    EXPECT_STREQ(srv.last('d')->h.from, "DB0OTH");
    EXPECT_STREQ(srv.last('d')->h.to, "N0USR");
    // the same remote on a second own call is another link
    d.listen("DB0BOX-1");
    srv.send_text('C', "N0USR-3", "DB0BOX-1", "*** CONNECTED To Station N0USR-3\r");
    srv.send_text('C', "N0USR", "DB0BOX-2", "*** CONNECTED To Station N0USR\r");
    EXPECT_NE(d.connect("DB0BOX-2", "N0ZZZ"), 0);   // registered for this connect only
    int second = 0;
    ASSERT_TRUE(wait_for(d, [&] { return (second = d.accept("DB0BOX-1")) != 0; }));
    EXPECT_NE(second, conn);
    // the user's data reaches the right link
    srv.send('D', 0, "N0USR-3", "DB0BOX-1", "to one", 6);
    std::vector<uint8_t> block;
    ASSERT_TRUE(wait_for(d, [&] { return d.receive(second, block); }));
    EXPECT_FALSE(d.receive(conn, block));
    ASSERT_TRUE(wait_for(d, [&] { return srv.count('d') == 2; }));   // refused as well
    EXPECT_STREQ(srv.last('d')->h.from, "DB0BOX-2");
    EXPECT_EQ(d.accept("DB0BOX-2"), 0);
  });
}

TEST_F(AgwDriver, AbandonedConnectEndsTheLateLink) {
  run_as_task([&] {
    fake_server srv;
    auto backend = agw_create(config(srv.port));
    agw_driver& d = *backend;
    ASSERT_TRUE(ready(d, srv));
    int conn = d.connect("DB0BOX", "N0BBB");
    ASSERT_NE(conn, 0);
    d.disconnect(conn);   // the server cannot abort a connect
    d.release(conn);
    EXPECT_NE(d.find("DB0BOX", "N0BBB"), 0);   // still busy in the server
    srv.send_text('C', "N0BBB", "DB0BOX", "*** CONNECTED With Station N0BBB\r");
    ASSERT_TRUE(wait_for(d, [&] { return srv.count('d') >= 1; }));
    EXPECT_STREQ(srv.last('d')->h.to, "N0BBB");
    srv.send_text('d', "N0BBB", "DB0BOX", "*** DISCONNECTED From Station N0BBB\r");
    ASSERT_TRUE(wait_for(d, [&] { return d.find("DB0BOX", "N0BBB") == 0; }));
    EXPECT_EQ(srv.count('D'), 0);
    // a 'C' nobody asked for at all is ended too
    srv.send_text('C', "N0CCC", "DB0BOX", "*** CONNECTED With Station N0CCC\r");
    ASSERT_TRUE(wait_for(d, [&] { return srv.count('d') >= 2; }));
    EXPECT_STREQ(srv.last('d')->h.to, "N0CCC");
  });
}

TEST_F(AgwDriver, MalformedServerStreamsDropTheConnectionAndReconnect) {
  auto frame = [](char kind, uint32_t length, std::size_t data_bytes) {
    std::vector<uint8_t> b(agw_header_size + data_bytes, 0);
    agw_header h;
    h.kind = kind;
    h.length = length;
    agw_put_header(h, b.data());
    return b;
  };
  struct {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"unknown kind", frame('Q', 0, 0)},
      {"kind 0", frame(0, 0, 0)},
      {"huge data length", frame('D', 0xFFFFFFFF, 0)},
      {"data length above the limit", frame('D', agw_max_data + 1, 0)},
      {"text frame too long", frame('C', agw_max_text + 1, 0)},
      {"version of 3 bytes", frame('R', 3, 3)},
      {"queue count of 2 bytes", frame('Y', 2, 2)},
      {"port list without a count", frame('G', 4, 4)},
      {"registration of 5 bytes", frame('X', 5, 5)},
  };
  for (auto& c : cases) {
    run_as_task([&] {
      fake_server srv;
      auto backend = agw_create(config(srv.port));
      agw_driver& d = *backend;
      ASSERT_TRUE(ready(d, srv)) << c.name;
      int conn = connected_link(d, srv);
      ASSERT_NE(conn, 0) << c.name;
      srv.raw(c.bytes.data(), c.bytes.size());
      ASSERT_TRUE(wait_for(d, [&] { return d.state(conn) == ls_disconnected; })) << c.name;
      EXPECT_EQ(d.servers_ready(), 0) << c.name;
      EXPECT_EQ(d.connect("DB0BOX", "N0CCC"), 0) << c.name;   // no server: no link
      // back after the first retry, with the session start again
      ASSERT_TRUE(wait_for(d, [&] { return srv.connections == 2 && d.servers_ready() == 1; }))
          << c.name;
      EXPECT_EQ(srv.count('X'), 2) << c.name;
      d.disconnect(conn);
      d.release(conn);
    });
  }
}

TEST_F(AgwDriver, ServerAwayIsRetriedInTheBackground) {
  run_as_task([&] {
    fake_server srv;
    srv.stop();   // not running yet
    auto backend = agw_create(config(srv.port));
    agw_driver& d = *backend;
    EXPECT_TRUE(d.present());   // configured: retried quietly
    d.listen("DB0BOX");
    EXPECT_EQ(d.connect("DB0BOX", "N0BBB"), 0);
    t_delay(300);
    EXPECT_EQ(d.servers_ready(), 0);
    srv.start();
    ASSERT_TRUE(wait_for(d, [&] { return d.servers_ready() == 1; }, 5000));
    int conn = connected_link(d, srv);
    ASSERT_NE(conn, 0);
    // the server goes away: its links end as dropped links, then it comes back
    srv.drop_client();
    ASSERT_TRUE(wait_for(d, [&] { return d.state(conn) == ls_disconnected; }));
    ASSERT_TRUE(wait_for(d, [&] { return d.servers_ready() == 1 && srv.connections == 2; }, 5000));
    // a server that accepts but never answers the session start is dropped too
    srv.answer_start = false;
    srv.drop_client();
    ASSERT_TRUE(wait_for(d, [&] { return srv.connections == 3; }, 5000));
    EXPECT_EQ(d.servers_ready(), 0);
  });
}

TEST_F(AgwDriver, MonitorShowsReceivedAndTransmittedFramesOfTheChosenPorts) {
  run_as_task([&] {
    fake_server srv;
    auto backend = agw_create(config(srv.port));
    agw_driver& d = *backend;
    ASSERT_TRUE(ready(d, srv));
    d.monitor(1u << 0, true);
    ASSERT_TRUE(wait_for(d, [&] { return srv.count('k') == 1 && srv.count('m') == 1; }));
    d.monitor(1u << 0, true);   // already on: no second toggle
    std::vector<uint8_t> k{0x00};
    put_address(k, "N0BBB", 0, 0x80, false);
    put_address(k, "N0AAA", 1, 0, true);
    k.push_back(0x3F);   // SABM with poll
    srv.send('K', 0, "N0AAA-1", "N0BBB", k.data(), k.size());
    k[0] = 0x10;
    srv.send('K', 1, "N0AAA-1", "N0BBB", k.data(), k.size());   // port 1: not chosen
    srv.send_text('T', "DB0BOX", "N0BBB",
                  " 1:Fm DB0BOX To N0BBB <I S0 R0 pid=0xF0 Len=3 P=0 >[10:00:00]\rhi\r\r");
    srv.send_text('I', "N0BBB", "DB0BOX", " 1:Fm N0BBB To DB0BOX <I S0 R0 pid=0xF0 Len=1 >\rx\r");
    address_record r;
    ASSERT_TRUE(wait_for(d, [&] { return d.monitor_frame(r); }));
    EXPECT_EQ(r.kind, fk_sabm);
    EXPECT_EQ(r.transmitted, 0);
    EXPECT_EQ(r.port, 0);
    EXPECT_STREQ(r.source, "N0AAA-1");
    ASSERT_TRUE(wait_for(d, [&] { return d.monitor_frame(r); }));
    EXPECT_EQ(r.kind, fk_i);
    EXPECT_EQ(r.transmitted, 1);
    EXPECT_EQ(std::string(r.data.begin(), r.data.end()), "hi\r");
    t_delay(100);
    EXPECT_FALSE(d.monitor_frame(r));   // the text of received frames is not used
    d.monitor(0, false);
    ASSERT_TRUE(wait_for(d, [&] { return srv.count('k') == 2 && srv.count('m') == 2; }));
    srv.send('K', 0, "N0AAA-1", "N0BBB", k.data(), k.size());
    t_delay(100);
    EXPECT_FALSE(d.monitor_frame(r));
    // after a reconnect the server's monitor is switched on again
    d.monitor(1, true);
    ASSERT_TRUE(wait_for(d, [&] { return srv.count('k') == 3; }));
    srv.drop_client();
    ASSERT_TRUE(wait_for(d, [&] { return srv.connections == 2 && srv.count('k') == 4; }, 5000));
  });
}

TEST_F(AgwDriver, UiFramesAndTheFramesSizeLimit) {
  run_as_task([&] {
    fake_server srv;
    auto backend = agw_create(config(srv.port));
    agw_driver& d = *backend;
    ASSERT_TRUE(ready(d, srv));
    const char* text = "new mail for N0AAA\r";
    d.send_ui("DB0BOX", "MAIL", reinterpret_cast<const uint8_t*>(text), std::strlen(text));
    d.send_ui("DB0BOX", "MAIL N0DIG", reinterpret_cast<const uint8_t*>(text), std::strlen(text));
    d.send_ui("DB0BOX", "mail!", reinterpret_cast<const uint8_t*>(text), 5);   // bad call: dropped
    std::vector<uint8_t> big(5000, 'x');
    d.send_ui("DB0BOX", "MAIL", big.data(), big.size());
    ASSERT_TRUE(wait_for(d, [&] { return srv.count('M') == 2 && srv.count('V') == 1; }));
    const frame_in* m = &srv.got[srv.got.size() - 3];
    EXPECT_EQ(m->h.kind, 'M');
    EXPECT_STREQ(m->h.to, "MAIL");
    EXPECT_EQ(m->h.pid, 0xF0);
    EXPECT_EQ(m->text(), text);
    const frame_in* v = srv.last('V');
    EXPECT_EQ(v->data[0], 1);
    EXPECT_EQ(v->data.size(), 11 + std::strlen(text));
    EXPECT_EQ(srv.last('M')->data.size(), 100u);   // cut at the packet length
    for (auto& f : srv.got) EXPECT_LE(f.h.length, agw_max_send);
  });
}

TEST_F(AgwDriver, FinishClosesEveryLinkBeforeTheSocket) {
  run_as_task([&] {
    fake_server srv;
    auto backend = agw_create(config(srv.port));
    agw_driver& d = *backend;
    ASSERT_TRUE(ready(d, srv));
    int conn = connected_link(d, srv);
    ASSERT_NE(conn, 0);
    srv.send_text('C', "N0USR", "DB0BOX", "*** CONNECTED To Station N0USR\r");
    ASSERT_TRUE(wait_for(d, [&] { return d.accept("DB0BOX") != 0; }));
    // finish has its own poll loop; the fake server (served by the main
    // loop) answers nothing meanwhile, so finish gives up after 200 ms
    d.finish(200);
    ASSERT_TRUE(wait_for(d, [&] { return !srv.connected(); }));
    t_delay(1200);
    EXPECT_EQ(srv.connections, 1);   // and not connected again
    std::string kinds;
    for (auto& f : srv.got) kinds += f.h.kind;
    std::size_t x = kinds.rfind('x');
    ASSERT_NE(x, std::string::npos) << kinds;
    EXPECT_EQ(std::count(kinds.begin(), kinds.begin() + static_cast<long>(x), 'd'), 2) << kinds;
    EXPECT_EQ(kinds.substr(x), "x") << kinds;   // 'x' last, then the socket closes
  });
}


// ------------------------------------------------------------------ Dire Wolf

// Two Dire Wolf stations on the simulated channel: the driver on the first,
// a plain AGW client (a user's station) on the second.
class AgwDireWolf : public AgwDriver {
 protected:
  void SetUp() override {
    AgwDriver::SetUp();
    if (!radio_rig::direwolf_installed()) GTEST_SKIP() << "direwolf is not installed";
    ASSERT_TRUE(radio_rig::chansim_built()) << radio_rig::chansim();
  }
};

TEST_F(AgwDireWolf, LinksBothWaysThroughTheRadioPath) {
  radio_rig rig({"N0BOX", "N0USR"}, 3);
  agw_test_client user;
  ASSERT_TRUE(user.open(rig.agw_port(1)));
  user.send('X', 0, "N0USR");
  agw_in_frame f;
  ASSERT_TRUE(user.wait('X', f, 5000));
  run_as_task([&] {
    agw_config cfg = config(rig.agw_port(0));
    cfg.routes.clear();
    cfg.timeout = 60;
    auto backend = agw_create(cfg);
    agw_driver& d = *backend;
    d.listen("DB0BOX");
    ASSERT_TRUE(wait_for(d, [&] { return d.servers_ready() == 1; }, 10000));
    EXPECT_STREQ(d.version(), "2005.127");   // what Dire Wolf 1.6 reports
    d.monitor(1, true);
    // incoming: the user connects to the mailbox's call
    user.send('C', 0, "N0USR", "DB0BOX", nullptr, 0, 0xF0);
    int conn = 0;
    ASSERT_TRUE(wait_for(d, [&] { return (conn = d.accept("DB0BOX")) != 0; }, 60000));
    ASSERT_TRUE(user.wait('C', f, 30000));   // no 'D' before the link is up
    const char* hello = "Hello from the mailbox\r";
    ASSERT_GT(d.send_credit(conn), 0);
    d.send(conn, reinterpret_cast<const uint8_t*>(hello), std::strlen(hello));
    d.push(conn);
    user.send_text('D', "N0USR", "DB0BOX", "ping\r");
    std::string in;
    std::vector<uint8_t> block;
    ASSERT_TRUE(wait_for(d, [&] {
      while (d.receive(conn, block)) in += std::string(block.begin(), block.end());
      return in == "ping\r";
    }, 30000));
    std::string got;
    EXPECT_TRUE(user.receive_until("DB0BOX", got, "\r", 1000)) << got;   // arrived meanwhile
    EXPECT_EQ(got, hello);
    // the Monitor saw the user's SABM(E) and the mailbox's own answer
    bool received_setup = false, sent_answer = false;
    address_record r;
    while (d.monitor_frame(r)) {
      if (!r.transmitted && r.kind == fk_sabm && !std::strcmp(r.source, "N0USR")) received_setup = true;
      if (r.transmitted && !std::strcmp(r.source, "DB0BOX")) sent_answer = true;
    }
    EXPECT_TRUE(received_setup);
    EXPECT_TRUE(sent_answer);
    // the user disconnects: the link ends here too
    user.send('d', 0, "N0USR", "DB0BOX");
    ASSERT_TRUE(wait_for(d, [&] { return d.state(conn) == ls_disconnected; }, 30000));
    d.disconnect(conn);
    d.release(conn);
    // data for the link that is gone is never handed over (Dire Wolf would
    // stop serving links): the next connect still works
    d.send(conn, reinterpret_cast<const uint8_t*>(hello), 5);
    d.push(conn);
    // outgoing, with more than one window of data, then our disconnect
    int out = d.connect("DB0BOX-1", "N0USR");   // an SSID that is not listened on
    ASSERT_NE(out, 0);
    ASSERT_TRUE(wait_for(d, [&] { return d.state(out) != ls_setup; }, 60000));
    ASSERT_EQ(d.state(out), ls_connected);
    std::string text;
    for (int i = 0; text.size() < 700; i++) text += "line " + std::to_string(i) + "\r";
    std::size_t sent = 0;
    ASSERT_TRUE(wait_for(d, [&] {
      int room = d.send_credit(out);
      std::size_t n = std::min(text.size() - sent, static_cast<std::size_t>(room > 0 ? room : 0));
      d.send(out, reinterpret_cast<const uint8_t*>(text.data()) + sent, n);
      sent += n;
      return sent == text.size();
    }, 60000));
    d.disconnect(out);   // the tail is acknowledged before the link is ended
    ASSERT_TRUE(wait_for(d, [&] { return d.state(out) == ls_disconnected; }, 90000));
    got.clear();
    EXPECT_TRUE(user.receive_until("DB0BOX-1", got, text.substr(text.size() - 8), 1000));
    EXPECT_EQ(got, text);
    d.finish(5000);
  });
  EXPECT_EQ(rig.log(0).find("out of range"), std::string::npos) << rig.log(0);
}

}  // namespace
