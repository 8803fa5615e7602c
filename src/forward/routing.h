// The routing decision: weiterleiten and one attempt of it (weiterleiten4)
// match a stored mail's destination against the destination table and fill
// its forward line; fwd_scanheader checks a queued mail against a partner's
// limits, loops and age right before it is sent.
#pragma once
#include <cstddef>
#include <cstdio>

struct fwdpartner;

constexpr int route_none = 0, route_forward = 1, route_local = 2;
constexpr int fwdline_max = 167;          // characters of a forward line

// 0 no route, 1 the forward line is filled, 2 local. Reads and may change
// the session's @-address and forward line.
int weiterleiten(int mybbsmode, const char* to);
int weiterleiten4(int mybbsmode, const char* to, int hmode);
// The send-time check of the mail file f (open, read from its start; closed
// here) for partner: 1 send it now, 0 not now (holds are recorded).
int fwd_scanheader(std::FILE* f, const fwdpartner& partner);
