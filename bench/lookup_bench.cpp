// One GetIP beside one getifaddrs() listing of the same adapters: both ask
// the kernel for its links and addresses, so the lookup should cost no more.
#include <benchmark/benchmark.h>
#include <ifaddrs.h>

#include <cstdlib>

#include "netaddr/get_ip.h"

static void BM_GetIP(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(duvo::GetIP());
}
BENCHMARK(BM_GetIP);

static void BM_Getifaddrs(benchmark::State& state) {
  for (auto _ : state) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) std::abort();
    benchmark::DoNotOptimize(list);
    freeifaddrs(list);
  }
}
BENCHMARK(BM_Getifaddrs);

BENCHMARK_MAIN();
