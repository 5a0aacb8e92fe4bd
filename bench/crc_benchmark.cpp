// Throughput of the checksum kernels, beside zlib's crc32 on the same
// buffers (a different polynomial, the same kind of work).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "checksum/crc_calculator.h"

namespace {

// Each benchmark fills a buffer of the size given by its Arg before the timed loop, checksums the
// whole buffer once per iteration, and derives its byte rate from the iteration count and that
// size.
std::vector<unsigned char> RandomBuffer(size_t size) {
  std::vector<unsigned char> buffer(size);
  // The fixed seed gives the same bytes for a given size, so all kernels and zlib work on equal
  // input.
  std::mt19937 random(1);
  for (auto& byte : buffer) byte = static_cast<unsigned char>(random());
  return buffer;
}

void BM_Kernel(benchmark::State& state, CrcCalculator::Kernel kernel) {
  // Returning before the loop keeps an unsupported kernel from being run; its row shows the error
  // instead.
  if (!CrcCalculator::Supported(kernel)) {
    state.SkipWithError("not supported on this processor");
    return;
  }
  const CrcCalculator calculator;
  const auto buffer = RandomBuffer(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    // Keeps the compiler from dropping a checksum whose result is otherwise unused.
    benchmark::DoNotOptimize(
        calculator.BufferCrc(buffer.data(), buffer.size(), kernel));
  }
  // For example, 1,000 iterations over 4096 bytes count as 4,096,000 bytes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          state.range(0));
}

void BM_ZlibCrc32(benchmark::State& state) {
  const auto buffer = RandomBuffer(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        crc32(0, buffer.data(), static_cast<uInt>(buffer.size())));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          state.range(0));
}

}  // namespace

BENCHMARK_CAPTURE(BM_Kernel, bytewise, CrcCalculator::Kernel::BYTEWISE)
    ->Arg(4096)
    ->Arg(32768)
    ->Arg(524288);
BENCHMARK_CAPTURE(BM_Kernel, sliced, CrcCalculator::Kernel::SLICED)
    ->Arg(4096)
    ->Arg(32768)
    ->Arg(524288);
BENCHMARK_CAPTURE(BM_Kernel, folding, CrcCalculator::Kernel::FOLDING)
    ->Arg(4096)
    ->Arg(32768)
    ->Arg(524288);
// Same sizes as the kernels above, so rows compare directly.
BENCHMARK(BM_ZlibCrc32)->Arg(4096)->Arg(32768)->Arg(524288);

BENCHMARK_MAIN();
