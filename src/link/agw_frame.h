// AGW frame codec: the 36-byte frame header of the AGW TCP protocol, the
// callsign rule of the wire, the via list of 'v' and 'V' frames, and the
// decoding of monitored frames into address records: raw AX.25 frames ('K',
// frames received from the air) and the text lines of 'T' frames (the frames
// the server transmitted itself).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>
#include "link/driver.h"

// Frame header, little-endian:
// OFFSET SIZE FIELD
//      0    1 port (radio port of the server, 0 = first)
//      1    3 reserved, 0
//      4    1 data kind (ASCII letter, case matters)
//      5    1 reserved, 0
//      6    1 PID
//      7    1 reserved, 0
//      8   10 call from (NUL-terminated, NUL-padded)
//     18   10 call to
//     28    4 data length
//     32    4 user (reserved, 0)
constexpr std::size_t agw_header_size = 36;
constexpr std::size_t agw_call_field = 10;
// Largest data length accepted from a server (a reassembled segmented frame
// may be long); a larger one is a malformed stream.
constexpr std::size_t agw_max_data = 65536;
// Largest frame of text kinds (link texts, port list, monitor lines).
constexpr std::size_t agw_max_text = 8192;
// Largest data length ever sent: Dire Wolf drops a client slot for good when
// a frame carries more than 2122 bytes.
constexpr std::size_t agw_max_send = 1200;
constexpr int agw_max_via = 7;

struct agw_header {
  int port = 0;
  char kind = 0;
  int pid = 0;
  char from[call_text_size] = {};
  char to[call_text_size] = {};
  uint32_t length = 0;
};

void agw_put_header(const agw_header& h, uint8_t* out);
// Reads a header; the call fields are cut at the first NUL and at 9 characters.
void agw_get_header(const uint8_t* in, agw_header& h);

// The call rule of the wire: upper-case letters and digits, 1 to 6, with an
// optional SSID -0 to -15 (lower case is accepted and raised). The canonical
// form drops "-0" so that the server's calls compare equal. false: not a call
// that may be sent (the server would not answer at all).
bool agw_callcheck(const char* call, char* canonical);

// Via list: a count byte (1..7), then 10 bytes per digipeater call.
std::vector<uint8_t> agw_via_list(const char (*digis)[call_text_size], int count);

// Which links use modulo-128 sequence numbers (set up with SABME): learnt from
// the monitored set-up frames, so that raw I and S frames decode right.
class ax25_modulo_table {
 public:
  bool extended(const char* a, const char* b) const;
  void note(const char* a, const char* b, bool extended);

 private:
  static constexpr int size = 32;
  struct entry {
    char a[call_text_size], b[call_text_size];
    unsigned age;
  } entries_[size] = {};
  unsigned clock_ = 0;
};

// Decodes a 'K' frame's data (the port byte, then the AX.25 frame without
// flags and FCS). false: too short or a broken address field.
bool agw_raw_decode(const uint8_t* data, std::size_t n, ax25_modulo_table& modulo,
                    address_record& out);
// Decodes the text of a monitor frame, e.g.
// " 1:Fm N0AAA-1 To N0BBB-1 Via N0DIG <I S0 R0 pid=0xF0 Len=7 P=0 >[10:07:41]\rping 0\r\r"
// false: not a monitor line.
bool agw_text_decode(const uint8_t* data, std::size_t n, ax25_modulo_table& modulo,
                     address_record& out);
