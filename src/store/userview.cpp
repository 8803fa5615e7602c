// The store's access to user records through the user layer's hook.
#include "store/userview.h"

namespace {

int fields(const char* call, user_view& v) {
  v = user_view{};
  return store_hooks.user_fields && store_hooks.user_fields(call, &v);
}

}  // namespace

user_view own_user_view() {
  user_view v;
  fields(nullptr, v);
  return v;
}

int load_user_view(const char* call, user_view& v) { return fields(call, v); }
