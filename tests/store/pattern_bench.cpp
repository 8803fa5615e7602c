// Pattern matcher figures: compile cost, a typical short match, and matching
// over 10 kB texts with plain text, ordinary and hostile patterns (the cost
// grows with text length times program length, never exponentially).
#include <benchmark/benchmark.h>
#include <string>
#include "store/pattern.h"

namespace {

std::string repeat(const char* piece, int times) {
  std::string s;
  for (int i = 0; i < times; i++) s += piece;
  return s;
}

void compile(benchmark::State& state) {
  pattern_t p;
  pattern_init(p);
  for (auto _ : state) benchmark::DoNotOptimize(pattern_compile(p, "^DL[0-9][A-Z]+-?[0-9]*$"));
}
BENCHMARK(compile);

void short_text(benchmark::State& state) {
  pattern_t p;
  pattern_init(p);
  if (!pattern_compile(p, "^DB0[A-Z]+$")) state.SkipWithError("compile");
  for (auto _ : state) benchmark::DoNotOptimize(pattern_match(p, "DB0XYZ\n"));
}
BENCHMARK(short_text);

// 10 kB of "a" (no match) against the pattern given by the argument.
const std::string hostile[] = {
    "needle",                                   // plain, no match
    repeat("a", 150) + "b",                     // plain, a near match at every position
    "[0-9][0-9]*x",                             // ordinary program
    repeat("a*", 30) + "b",                     // 31 closures: exponential for a backtracker
    repeat(".*", 30) + "b",
    repeat("a+", 30) + "$",
};

void long_text(benchmark::State& state) {
  const std::string& pattern = hostile[state.range(0)];
  const std::string text(10000, 'a');
  pattern_t p;
  pattern_init(p);
  p.options = 0;
  if (!pattern_compile(p, pattern.c_str())) state.SkipWithError("compile");
  for (auto _ : state) benchmark::DoNotOptimize(pattern_match(p, text.c_str()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 10000);
  state.SetLabel(pattern.size() > 24 ? pattern.substr(0, 20) + "..." : pattern);
}
BENCHMARK(long_text)->DenseRange(0, 5);

}  // namespace

BENCHMARK_MAIN();
