// The user-record fields read by reading, listing and erase, and the hook
// through which the user layer hands over another user's record.
#include "store/userview.h"

#include <cstring>
#include "kernel/task.h"
#include "store/hooks.h"
#include "util/endian.h"

namespace {

void text_field(char* out, const unsigned char* record, std::size_t offset, std::size_t size) {
  std::size_t n = 0;
  for (; n < size && record[offset + n]; n++) out[n] = static_cast<char>(record[offset + n]);
  out[n] = 0;
}

}  // namespace

void read_user_view(const unsigned char* record, user_view& v) {
  text_field(v.mybbs, record, userfield::mybbs, userfield::mybbs_size);
  text_field(v.reject, record, userfield::reject, userfield::reject_size);
  v.lastlogin = get_le32(record + userfield::lastlogin);
  v.newmark = get_le32(record + userfield::newmark);
  v.lastquit = get_le32(record + userfield::lastquit);
  v.mybbsok = record[userfield::mybbsok];
  v.nopurge = record[userfield::nopurge] != 0;
  for (int i = 0; i < listopt_count; i++) v.options[i] = get_le32(record + userfield::options + 4 * i);
  v.readlock = record[userfield::readlock];
  v.dirformat = record[userfield::dirformat];
}

user_view own_user_view() {
  user_view v;
  session_t* s = current_id >= 0 ? current_session : nullptr;
  if (s) {
    read_user_view(s->user_storage, v);
  } else {
    unsigned char empty[user_record_size] = {};
    read_user_view(empty, v);
  }
  return v;
}

int load_user_view(const char* call, user_view& v) {
  unsigned char record[user_record_size] = {};
  int found = store_hooks.load_user && store_hooks.load_user(call, record);
  read_user_view(record, v);
  return found;
}
