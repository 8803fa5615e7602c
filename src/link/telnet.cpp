// Telnet decoding and encoding of TCP channels in telnet mode.
#include "link/telnet.h"

namespace {
constexpr uint8_t iac = 255, dont = 254, do_ = 253, wont = 252, will = 251, sb = 250, se = 240;
constexpr uint8_t echo = 1;
}

void telnet_codec::decode(const uint8_t* in, std::size_t n, std::vector<uint8_t>& data,
                          std::vector<uint8_t>& reply) {
  for (std::size_t i = 0; i < n; i++) {
    uint8_t b = in[i];
    switch (state_) {
      case state::data:
        if (b == iac) state_ = state::iac;
        else data.push_back(b);
        break;
      case state::iac:
        if (b == iac) {
          data.push_back(iac);
          state_ = state::data;
        } else if (b >= will && b <= dont) {
          command_ = b;
          state_ = state::option;
        } else {
          state_ = b == sb ? state::sub : state::data;   // NOP, GA, AYT ... are dropped
        }
        break;
      case state::option:
        // refuse what is offered or asked for; an answer confirming the
        // refusal (WONT, DONT) needs none, so that no loop can arise
        if (command_ == do_ && b == echo && echo_offered_) {
          // the answer to our offer
        } else if (command_ == will && !refused_will_[b]) {
          refused_will_[b] = true;
          reply.insert(reply.end(), {iac, dont, b});
        } else if (command_ == do_ && !refused_do_[b]) {
          refused_do_[b] = true;
          reply.insert(reply.end(), {iac, wont, b});
        }
        state_ = state::data;
        break;
      case state::sub:
        if (b == iac) state_ = state::sub_iac;
        break;
      case state::sub_iac:
        state_ = b == se ? state::data : state::sub;
        break;
    }
  }
}

void telnet_codec::offer_echo(bool on, std::vector<uint8_t>& out) {
  echo_offered_ = on;
  refused_do_[echo] = false;   // a later DO ECHO is answered again
  out.insert(out.end(), {iac, on ? will : wont, echo});
}

void telnet_codec::encode(const uint8_t* in, std::size_t n, std::vector<uint8_t>& out) {
  for (std::size_t i = 0; i < n; i++) {
    out.push_back(in[i]);
    if (in[i] == iac) out.push_back(iac);
  }
}
