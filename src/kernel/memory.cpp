// Task-owned memory: the block table, t_malloc and its relatives, the deferred
// block (the control block of an ended task) and the memory list.
#include "kernel/memory.h"
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include "kernel/task.h"
#include "kernel/trace.h"
#include "kernel/terminal_out.h"

// Heap blocks are entered in a fixed table on allocation and struck out on release, so that what a
// task leaves behind can be found by its owner number. A null address marks a free slot. The owner
// is the task running at the time of the allocation, unless t_settaskid changes it. When killtask
// ends a task, t_allfree releases its blocks but sets the control block aside, and free_deferred
// releases that one afterwards.
block_entry block_table[block_slots];

namespace {
void* deferred_block = nullptr;

// Searching for nullptr yields the lowest free slot, which is how t_malloc finds room; for the
// same reason t_free, t_realloc and t_settaskid have to rule out a null address themselves.
int find_entry(const void* address) {
  for (int i = 0; i < block_slots; i++)
    if (block_table[i].address == address) return i;
  return -1;
}

void set_label(block_entry& e, const char* label) {
  std::strncpy(e.label, label ? label : "", 4);
  e.label[4] = 0;
}
}  // namespace

void clear_block_table() {
  for (auto& e : block_table) e = block_entry{nullptr, 0, {0}, no_owner};
  deferred_block = nullptr;
}

void* t_malloc(std::size_t size, const char* label) {
  int i = find_entry(nullptr);
  if (i < 0) {
    trace(trace_fatal, "t_malloc", "%s blk full", label);
    return nullptr;
  }
  // The zeroed memory matters to create_requested_task, which sets only some fields of a fresh
  // control block. Size 0 becomes 1 so that a null result can only mean failure; the table still
  // records 0.
  void* p = std::calloc(1, size ? size : 1);
  if (!p) {
    trace(trace_fatal, "t_malloc", "%s fail %ld Bytes", label, static_cast<long>(size));
    return nullptr;
  }
  block_entry& e = block_table[i];
  e.address = p;
  e.size = size;
  set_label(e, label);
  // In the main loop current_id is -1, so a block made there gets no_owner; create_requested_task
  // then hands the control block over with t_settaskid.
  e.owner = (label && label[0] == '*') || current_id < 0 ? no_owner : current_id;
  return p;
}

void t_free(void* address) {
  if (!address) {
    trace(trace_serious, "t_free", "blk NULL pointer");
    return;
  }
  int i = find_entry(address);
  if (i < 0) {
    trace(trace_serious, "t_free", "%p no alloc", address);
    return;
  }
  std::free(address);
  block_table[i] = block_entry{nullptr, 0, {0}, no_owner};
}

void* t_realloc(void* address, std::size_t size) {
  int i = find_entry(address);
  if (!address || i < 0) {
    trace(trace_fatal, "realloc", "%p no alloc", address);
    return nullptr;
  }
  void* p = std::realloc(address, size ? size : 1);
  if (!p) {
    trace(trace_fatal, "realloc", "%s fail %u Bytes", block_table[i].label,
          static_cast<unsigned>(size));
    // The old block and its entry are unchanged here, so the caller still holds a valid address.
    return nullptr;
  }
  // realloc may have moved the block, and later lookups need the new address. Bytes gained by
  // growing are not zeroed.
  block_table[i].address = p;
  block_table[i].size = size;
  return p;
}

int t_settaskid(void* address, int id) {
  if (!address) {
    trace(trace_serious, "t_settaskid", "blk NULL pointer");
    return 0;
  }
  int i = find_entry(address);
  if (i < 0) {
    trace(trace_serious, "t_settaskid", "%p no alloc", address);
    return 0;
  }
  block_table[i].owner = id;
  return 1;
}

void t_allfree(int id) {
  for (auto& e : block_table) {
    if (e.owner != id) continue;
    // The control block has to outlive this loop: t_name reads the task's name through
    // task_table[id], which dealloctask clears only after t_allfree has returned.
    if (e.address && e.address == task_table[id]) {
      if (deferred_block)
        trace(trace_serious, "t_allfree", "nextfree busy");
      else
        deferred_block = e.address;
    } else if (e.address) {
      std::free(e.address);
    } else {
      trace(trace_serious, "t_allfree", "NULL %d %s \"%s\"", id, t_name(id), e.label);
    }
    e = block_entry{nullptr, 0, {0}, no_owner};
  }
}

void free_deferred() {
  std::free(deferred_block);
  deferred_block = nullptr;
}

int blocks_in_use(int owner) {
  int n = 0;
  for (auto& e : block_table)
    if (e.address && (owner < 0 || e.owner == owner)) n++;
  return n;
}

// Memory list: option letters as a bit set (bit n = letter A+n). Heap
// addresses help an attacker past address randomisation: only with
// addresses (the sysop's list) are they shown, or sorted by.
void memory_list(unsigned options, bool addresses) {
  auto has = [options](char c) { return (options >> (c - 'A')) & 1u; };
  std::vector<int> order;
  for (int i = 0; i < block_slots; i++)
    if (block_table[i].address) order.push_back(i);
  auto addr = [](int i) { return reinterpret_cast<std::uintptr_t>(block_table[i].address); };
  // One order applies, tested as S, A, T, N; A without addresses falls through to T and N. Stable
  // sorting keeps equal entries in slot order, which is also the order without an option.
  if (has('S'))
    std::stable_sort(order.begin(), order.end(),
                     [](int a, int b) { return block_table[a].size < block_table[b].size; });
  else if (has('A') && addresses)
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return addr(a) < addr(b); });
  else if (has('T'))
    std::stable_sort(order.begin(), order.end(),
                     [](int a, int b) { return block_table[a].owner < block_table[b].owner; });
  else if (has('N'))
    std::stable_sort(order.begin(), order.end(), [](int a, int b) {
      return std::strcmp(block_table[a].label, block_table[b].label) < 0;
    });
  kputf("Blk  Size %sTask Name   (%d blocks)\n", addresses ? "Address          " : "", block_slots);
  for (int i : order) {
    const block_entry& e = block_table[i];
    kputf("%3d %5lu ", i, static_cast<unsigned long>(e.size));
    if (addresses) kputf("%016lX", static_cast<unsigned long>(addr(i)));
    kputf("%5d %s\n", e.owner, e.label);
  }
}
