// The message store's view of user records: the fields that reading,
// listing, erase, intake and routing need, fetched through the user layer's
// hook (store_hooks.user_fields), of the session's own user or of another.
#pragma once
#include "store/hooks.h"

// The session's own user; a cleared view without a session.
user_view own_user_view();
// Another user's record: 1 when the user exists (the view cleared otherwise).
int load_user_view(const char* call, user_view& v);
