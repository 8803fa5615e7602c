// The wiring of the subsystems: every hook through which a lower layer reaches
// a higher one is filled here and nowhere else, one wire_<layer>() per hook
// struct's layer, and a check that every hook is set or waits, named on a
// short list, for a part of the mailbox not built yet.
#pragma once
#include <string>
#include <vector>

// Each fills the hooks of one layer with the product's functions.
void wire_kernel();    // kernel_hooks: wire_kernel_console, _link, _user and _util
void wire_util();      // util_hooks
void wire_config();    // config_hooks and cron's job table
void wire_link();      // link_hooks
void wire_console();   // console_hooks
void wire_store();     // store_hooks and intake_hooks
void wire_forward();   // forward_hooks
void wire_user();      // user_hooks

// The parts of kernel_hooks, by the layer whose functions fill them (tests of
// one layer wire only what that layer needs).
void wire_kernel_console();
void wire_kernel_link();   // the link layer and the terminal
void wire_kernel_user();
void wire_kernel_util();   // time stamps, the clock and durations

// All of the above, in the order of the layers.
void wire_all();

// The hooks that are neither set nor on the waiting list ("store.rline"),
// and the waiting-list entries whose hook is set (the list is out of date)
// or that name no hook. Empty when the wiring is complete. also_waiting adds
// names to the waiting list (the check's own test).
std::vector<std::string> wiring_faults(const std::vector<std::string>& also_waiting = {});
