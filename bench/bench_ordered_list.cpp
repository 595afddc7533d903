// placeholder until the family lands
#include <benchmark/benchmark.h>
BENCHMARK_MAIN();
