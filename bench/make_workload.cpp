// Writes a benchmark working directory: N images of S bytes of random data
// in GAMES, a menu of M records naming them in turn, and a database of D
// lines of which the first N * KNOWN / 100 carry the checksums of images
// (so those images are known) and the rest carry other checksums.
//   make_workload DIR [N=2000] [S=32768] [D=20000] [M=2000] [KNOWN=50]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "checksum/crc_calculator.h"

namespace {

bool WriteFile(const std::filesystem::path& path, const std::string& data) {
  FILE* file = std::fopen(path.string().c_str(), "wb");
  if (file == nullptr) return false;
  const bool written =
      std::fwrite(data.data(), 1, data.size(), file) == data.size();
  return std::fclose(file) == 0 && written;
}

std::string RomName(long i) {
  char name[24];
  std::snprintf(name, sizeof(name), "G%07ld", i % 10000000);
  return name;
}

std::string MenuRecord(const std::string& name, const std::string& rom) {
  std::string record = name;
  record.resize(40, ' ');
  std::string romField = rom;
  romField.resize(8, ' ');
  return record + romField + std::string(16, ' ');
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DIR [N] [S] [D] [M] [KNOWN%%]\n", argv[0]);
    return 2;
  }
  const auto arg = [&](int i, long fallback) {
    return argc > i ? std::strtol(argv[i], nullptr, 10) : fallback;
  };
  const std::filesystem::path dir = argv[1];
  const long images = arg(2, 2000), imageSize = arg(3, 32768),
             lines = arg(4, 20000), records = arg(5, 2000),
             knownPercent = arg(6, 50);

  std::filesystem::create_directories(dir / "GAMES");
  std::mt19937 random(12345);
  const CrcCalculator calculator;
  std::vector<uint32_t> crcs;
  std::string image(static_cast<size_t>(imageSize), '\0');
  for (long i = 0; i < images; ++i) {
    for (char& byte : image) byte = static_cast<char>(random());
    crcs.push_back(calculator.BufferCrc(
        reinterpret_cast<const unsigned char*>(image.data()), image.size()));
    if (!WriteFile(dir / "GAMES" / (RomName(i) + ".BIN"), image)) return 1;
  }

  std::string db;
  const long known = images * knownPercent / 100;
  for (long i = 0; i < lines; ++i) {
    const uint32_t crc = i < known ? crcs[static_cast<size_t>(i)]
                                   : static_cast<uint32_t>(random());
    char line[96];
    std::snprintf(line, sizeof(line),
                  "Known Game Number %ld\t%s\t-\t-\t%08x\r\n", i,
                  i < known ? RomName(i).c_str()
                            : ("K" + std::to_string(i % 10000000)).c_str(),
                  static_cast<unsigned>(crc));
    db += line;
  }
  std::string menu;
  for (long i = 0; i < records; ++i) {
    menu += MenuRecord("Menu Game " + std::to_string(i), RomName(i % images));
  }
  if (!WriteFile(dir / "QZ7ROMDB.TXT", db) ||
      !WriteFile(dir / "MENU.QZ7", menu)) {
    return 1;
  }
  return 0;
}
