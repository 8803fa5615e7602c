// chansim: a radio channel simulator joining sound-card TNCs (Dire Wolf) on
// one machine. Every station transmits into a FIFO "NAME.tx" (an ALSA file
// PCM) and receives an unbroken stream of 16-bit little-endian mono samples
// on "NAME.rx" (its standard input): the sum of what the stations it hears
// transmit right now, zeros while nobody does, paced by the monotonic clock.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

const char* usage_text =
    "usage: chansim [-r RATE] [-s SPEED] [-g GAIN] [-l A-B]... [-v] NAME...\n"
    "  -r  sample rate of the stations (44100)\n"
    "  -s  speed factor: samples are fed SPEED times faster than real time (1)\n"
    "  -g  gain applied to transmitted audio (0.5)\n"
    "  -l  A and B hear each other; without -l every station hears every other\n"
    "  -v  a line per 10 s with the achieved rate and the backlog of each station\n"
    "Lines on standard input: \"mute NAME\" (its transmissions are lost and it\n"
    "hears nothing: a station that vanished), \"unmute NAME\", \"quit\".\n";

// The longest sleep of the main loop and the amount of sound it aims to feed per round.
constexpr int tick_ms = 10;
// Counted in samples, so at half the rate the same limit holds twice the time. Beyond it drain
// throws new samples away without counting them.
constexpr std::size_t max_backlog = 44100 * 600;   // samples per station (10 minutes of air)

// Sound moves from tx through odd into air, is mixed once per round, and leaves through the out of
// each receiver to rx. The descriptors are plain numbers without a destructor, so a station can be
// moved into the vector without closing them.
struct station {
  std::string name;
  int tx = -1, rx = -1;
  std::deque<int16_t> air;          // transmitted samples not yet on the channel
  std::vector<uint8_t> odd;         // a sample cut in half by a read
  bool muted = false;
  // dropped counts only what a receiver failed to read in time, not what was lost by muting or by
  // a full air queue.
  unsigned long long written = 0, dropped = 0;
  std::vector<uint8_t> out;         // samples for its receiver not yet written
};

// The monotonic clock does not jump when the system time is set, which would otherwise cause a
// burst or a halt in the samples.
double now_s() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// A path that already exists is used as it is, so a second run can take over the FIFOs of the
// first. Any failure ends the program, since a station without both ends is useless.
int open_fifo(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 && mkfifo(path.c_str(), 0600) != 0) {
    std::fprintf(stderr, "chansim: cannot create %s: %s\n", path.c_str(), std::strerror(errno));
    std::exit(1);
  }
  // read-write: the open never blocks and no EOF is seen between transmissions
  int fd = open(path.c_str(), O_RDWR | O_NONBLOCK);
  if (fd < 0) {
    std::fprintf(stderr, "chansim: cannot open %s: %s\n", path.c_str(), std::strerror(errno));
    std::exit(1);
  }
  return fd;
}

// Reads until the FIFO is empty, which a non-blocking read reports as -1. An odd byte waits for
// its other half: 5 bytes give two samples and leave one in s.odd.
void drain(station& s, double gain) {
  uint8_t buf[65536];
  while (true) {
    ssize_t n = read(s.tx, buf, sizeof buf);
    if (n <= 0) return;
    s.odd.insert(s.odd.end(), buf, buf + n);
    std::size_t pairs = s.odd.size() / 2;
    for (std::size_t i = 0; i < pairs; i++) {
      // The cast restores the sign: the bytes FF FF combine to 65535 and become -1.
      int v = static_cast<int16_t>(s.odd[2 * i] | (s.odd[2 * i + 1] << 8));
      // Unwanted samples are still read and then discarded, because a FIFO left full would block
      // the transmitting station.
      if (!s.muted && s.air.size() < max_backlog)
        s.air.push_back(static_cast<int16_t>(std::lround(v * gain)));
    }
    s.odd.erase(s.odd.begin(), s.odd.begin() + static_cast<long>(2 * pairs));
  }
}

void command(std::vector<station>& st, const char* line, bool& quit) {
  char verb[16], name[64];
  // A blank line gives no verb and is ignored. The widths leave room for the terminator in both
  // arrays.
  if (std::sscanf(line, "%15s %63s", verb, name) < 1) return;
  if (!std::strcmp(verb, "quit")) quit = true;
  for (auto& s : st)
    if (s.name == name) {
      if (!std::strcmp(verb, "mute")) {
        s.muted = true;
        // Sound already queued is lost too, so nothing old goes on the air after unmute.
        s.air.clear();
      }
      if (!std::strcmp(verb, "unmute")) s.muted = false;
    }
}

}  // namespace

int main(int argc, char** argv) {
  double rate = 44100, speed = 1, gain = 0.5;
  bool verbose = false;
  std::vector<std::pair<std::string, std::string>> links;
  int opt;
  while ((opt = getopt(argc, argv, "r:s:g:l:v")) != -1) {
    switch (opt) {
      case 'r': rate = std::atof(optarg); break;
      case 's': speed = std::atof(optarg); break;
      case 'g': gain = std::atof(optarg); break;
      case 'l': {
        // The first dash separates the names, so A-B-C links A with "B-C"; the first name cannot
        // contain a dash.
        const char* dash = std::strchr(optarg, '-');
        if (!dash) {
          std::fprintf(stderr, "chansim: -l A-B\n");
          return 2;
        }
        links.emplace_back(std::string(optarg, static_cast<std::size_t>(dash - optarg)), std::string(dash + 1));
        break;
      }
      case 'v': verbose = true; break;
      default:
        std::fputs(usage_text, stderr);
        return 2;
    }
  }
  // atof turns text that is not a number into 0, which the checks on rate and speed catch. A gain
  // of 0 passes and makes all transmissions silent.
  if (optind >= argc || rate < 1000 || speed <= 0 || gain < 0) {
    std::fputs(usage_text, stderr);
    return 2;
  }
  std::vector<station> st;
  for (int i = optind; i < argc; i++) {
    station s;
    s.name = argv[i];
    s.tx = open_fifo(s.name + ".tx");
    s.rx = open_fifo(s.name + ".rx");
    st.push_back(std::move(s));
  }
  std::size_t n = st.size();
  // Without -l the table starts with everybody hearing everybody, so the diagonal must be cleared
  // or a station would hear itself. With -l it starts empty and each link is entered in both
  // directions; a link naming an unknown station changes nothing.
  std::vector<std::vector<bool>> hears(n, std::vector<bool>(n, links.empty()));
  for (std::size_t i = 0; i < n; i++) hears[i][i] = false;
  for (auto& l : links)
    for (std::size_t a = 0; a < n; a++)
      for (std::size_t b = 0; b < n; b++)
        if ((st[a].name == l.first && st[b].name == l.second) ||
            (st[a].name == l.second && st[b].name == l.first))
          hears[a][b] = hears[b][a] = true;
  // A read of standard input must not hold up the sample stream.
  fcntl(0, F_SETFL, fcntl(0, F_GETFL) | O_NONBLOCK);
  std::string input;
  bool quit = false, input_open = true;
  double start = now_s(), last_log = start;
  unsigned long long fed = 0;   // samples per receiver so far
  std::vector<int> mix;
  while (!quit) {
    std::vector<pollfd> fds;
    for (auto& s : st) fds.push_back(pollfd{s.tx, POLLIN, 0});
    // Standard input has to be the last entry because fds.back() is used for it below. After end
    // of file it is left out, or poll would return at once every round.
    if (input_open) fds.push_back(pollfd{0, POLLIN, 0});
    // The moment when one more tick of samples is due: 441 samples at rate 44100 and speed 1.
    double due_at = start + (fed + rate * speed * tick_ms / 1000.0) / (rate * speed);
    // Limited to 0 from below, since poll takes a negative timeout as waiting without end.
    int wait = static_cast<int>(std::max(0.0, (due_at - now_s()) * 1000));
    poll(fds.data(), fds.size(), std::min(wait, tick_ms));
    for (auto& s : st) drain(s, gain);
    if (input_open && (fds.back().revents & (POLLIN | POLLHUP))) {
      char buf[256];
      ssize_t r = read(0, buf, sizeof buf);
      if (r == 0) input_open = false;
      if (r > 0) input.append(buf, static_cast<std::size_t>(r));
      // An unfinished line stays in input until the rest of it arrives.
      for (std::size_t nl; (nl = input.find('\n')) != std::string::npos; input.erase(0, nl + 1))
        command(st, input.substr(0, nl).c_str(), quit);
    }
    // the samples due by now, for every receiver at once
    unsigned long long target = static_cast<unsigned long long>((now_s() - start) * rate * speed);
    // The target comes from the whole time since the start, so fractions do not add up and a late
    // round catches up: 15.3 ms at 44100 gives 674 samples, and the fraction counts in the next
    // round.
    if (target <= fed) continue;
    std::size_t count = static_cast<std::size_t>(target - fed);
    fed = target;
    // The samples are taken from the queues once, before any mixing, so that all receivers get the
    // same moment of the channel. They are used up even if nobody hears them, as on a real
    // channel.
    std::vector<std::vector<int16_t>> on_air(n);
    for (std::size_t i = 0; i < n; i++) {
      std::size_t k = std::min(count, st[i].air.size());
      on_air[i].assign(st[i].air.begin(), st[i].air.begin() + static_cast<long>(k));
      st[i].air.erase(st[i].air.begin(), st[i].air.begin() + static_cast<long>(k));
    }
    for (std::size_t r = 0; r < n; r++) {
      // Starting from zeros fills the gaps where a transmitter has fewer than count samples, and
      // gives a muted receiver silence instead of a break in its stream.
      mix.assign(count, 0);
      if (!st[r].muted)
        for (std::size_t t = 0; t < n; t++)
          if (hears[r][t])
            for (std::size_t k = 0; k < on_air[t].size(); k++) mix[k] += on_air[t][k];
      station& s = st[r];
      // New samples go behind those still waiting, which keeps them in order.
      std::size_t at = s.out.size();
      s.out.resize(at + 2 * count);
      for (std::size_t k = 0; k < count; k++) {
        // The sum is kept in int and limited only here: three stations at 20000 add up to 60000,
        // which becomes 32767 instead of wrapping to a negative value.
        int v = std::clamp(mix[k], -32768, 32767);
        s.out[at + 2 * k] = static_cast<uint8_t>(v & 0xFF);
        s.out[at + 2 * k + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
      }
      // A full FIFO takes only part of the data or none and returns -1; what was not taken stays
      // in out for the next round.
      ssize_t w = write(s.rx, s.out.data(), s.out.size());
      std::size_t done = w > 0 ? static_cast<std::size_t>(w) : 0;
      s.written += done / 2;
      s.out.erase(s.out.begin(), s.out.begin() + static_cast<long>(done));
      // a receiver that does not read (not started yet) loses what it missed
      std::size_t limit = static_cast<std::size_t>(rate * speed) * 2;
      // The limit is one real second of sound at two bytes per sample, 88200 bytes with the
      // defaults. The oldest bytes go first, so a receiver that starts late hears nearly current
      // sound.
      if (s.out.size() > limit) {
        s.dropped += (s.out.size() - limit) / 2;
        s.out.erase(s.out.begin(), s.out.end() - static_cast<long>(limit));
      }
    }
    // The rate printed is the average since the start, not that of the last ten seconds.
    if (verbose && now_s() - last_log >= 10) {
      last_log = now_s();
      std::fprintf(stderr, "chansim: %.0f samples/s", fed / (last_log - start));
      for (auto& s : st)
        std::fprintf(stderr, "  %s: backlog %zu, unread %zu, dropped %llu", s.name.c_str(),
                     s.air.size(), s.out.size() / 2, s.dropped);
      std::fprintf(stderr, "\n");
    }
  }
  // Reached only through the quit command; end of file on standard input leaves the channel
  // running. The FIFOs stay on disk.
  return 0;
}
