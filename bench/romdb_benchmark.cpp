// The database load against reading the same file line by line with fgets,
// and the cost of one lookup at 1,000, 100,000 and 1,000,000 records.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "romdb/romdb.h"

namespace {

// A database file of `lines` lines with random checksums, written once per
// size into the temporary directory; `crcs` receives the checksums.
std::string DatabaseFile(long lines, std::vector<uint32_t>* crcs) {
  static std::map<long, std::pair<std::string, std::vector<uint32_t>>> made;
  auto& file = made[lines];
  if (file.first.empty()) {
    file.first = (std::filesystem::temp_directory_path() /
                  ("nef-bench-db-" + std::to_string(lines) + ".txt"))
                     .string();
    std::mt19937 random(static_cast<unsigned>(lines));
    FILE* out = std::fopen(file.first.c_str(), "wb");
    for (long i = 0; i < lines; ++i) {
      const uint32_t crc = static_cast<uint32_t>(random());
      file.second.push_back(crc);
      std::fprintf(out, "Known Game Number %ld\tK%ld\t-\t-\t%08x\r\n", i,
                   i % 10000000, static_cast<unsigned>(crc));
    }
    std::fclose(out);
  }
  if (crcs != nullptr) *crcs = file.second;
  return file.first;
}

RomDb* LoadFile(const std::string& path) {
  FILE* in = std::fopen(path.c_str(), "r");
  RomDb* db = RomDbLoad(in);
  std::fclose(in);
  return db;
}

void BM_RomDbLoad(benchmark::State& state) {
  const std::string path = DatabaseFile(20000, nullptr);
  for (auto _ : state) {
    RomDb* db = LoadFile(path);
    benchmark::DoNotOptimize(db->count);
    // The release is not part of the load (a run never releases it).
    state.PauseTiming();
    RomDbFree(db);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(
      static_cast<int64_t>(state.iterations()) *
      static_cast<int64_t>(std::filesystem::file_size(path)));
}

void BM_FgetsLines(benchmark::State& state) {
  const std::string path = DatabaseFile(20000, nullptr);
  char line[256];
  for (auto _ : state) {
    FILE* in = std::fopen(path.c_str(), "r");
    long count = 0;
    while (std::fgets(line, sizeof(line), in) != nullptr) ++count;
    std::fclose(in);
    benchmark::DoNotOptimize(count);
  }
  state.SetBytesProcessed(
      static_cast<int64_t>(state.iterations()) *
      static_cast<int64_t>(std::filesystem::file_size(path)));
}

// `menuLike`: 2,000 checksums, half of them in the database, looked up in
// turn, as one run over a menu does. Otherwise checksums drawn from the
// whole database, each lookup a likely cache miss.
void BM_RomDbFindByCrc(benchmark::State& state, bool menuLike) {
  std::vector<uint32_t> crcs;
  RomDb* db = LoadFile(DatabaseFile(state.range(0), &crcs));
  std::mt19937 random(7);
  std::vector<uint32_t> queries;
  const size_t queryCount = menuLike ? 2000 : 1 << 20;
  for (size_t i = 0; i < queryCount; ++i) {
    queries.push_back(menuLike && i % 2 == 1 ? static_cast<uint32_t>(random())
                                             : crcs[random() % crcs.size()]);
  }
  size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(RomDbFindByCrc(db, queries[next]));
    if (++next == queries.size()) next = 0;
  }
  RomDbFree(db);
}

}  // namespace

BENCHMARK(BM_RomDbLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FgetsLines)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RomDbFindByCrc, menu_like, true)
    ->Arg(1000)
    ->Arg(100000)
    ->Arg(1000000);
BENCHMARK_CAPTURE(BM_RomDbFindByCrc, whole_database, false)
    ->Arg(1000)
    ->Arg(100000)
    ->Arg(1000000);

BENCHMARK_MAIN();
