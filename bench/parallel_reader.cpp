// What the drive gives when images are read several at a time: eight
// threads take the images that the menu names in turn, and each opens, reads
// whole and closes its image, doing nothing else. The program checksums one
// image at a time on one thread while its helpers open (or, on Windows, read)
// the next ones; this is the measure of how far a cold run could go with
// reads in parallel. bench/slow_store.py also builds it for Windows, to
// time it under wine.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

// Images are read as they are: where the C library opens files as text
// unless told otherwise (Windows), they are opened as binary.
#ifndef O_BINARY
#define O_BINARY 0
#endif

namespace {

constexpr int THREADS = 8;
constexpr size_t RECORD_SIZE = 64;
constexpr size_t ROM_OFFSET = 40;
constexpr size_t ROM_LENGTH = 8;
// Room for the largest image the program reads, and a byte more.
constexpr size_t BUFFER_SIZE = 524289;

// The image paths of the menu's game records, in menu order.
std::vector<std::string> ImagePaths(FILE* menu) {
  std::vector<std::string> paths;
  char record[RECORD_SIZE];
  while (std::fread(record, 1, RECORD_SIZE, menu) == RECORD_SIZE) {
    std::string rom(record + ROM_OFFSET, ROM_LENGTH);
    rom.erase(rom.find_last_not_of(' ') + 1);
    if (!rom.empty() && rom[0] != '-') paths.push_back("GAMES/" + rom + ".BIN");
  }
  return paths;
}

}  // namespace

int main() {
  FILE* menu = std::fopen("MENU.QZ7", "rb");
  if (menu == nullptr) return 1;
  const std::vector<std::string> paths = ImagePaths(menu);
  std::fclose(menu);

  std::atomic<size_t> next{0};
  std::atomic<unsigned long long> total{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < THREADS; ++t) {
    readers.emplace_back([&paths, &next, &total] {
      std::vector<unsigned char> buffer(BUFFER_SIZE);
      for (size_t i; (i = next++) < paths.size();) {
        const int fd = open(paths[i].c_str(), O_RDONLY | O_BINARY);
        if (fd < 0) continue;
        const ssize_t got = read(fd, buffer.data(), buffer.size());
        if (got > 0) total += static_cast<unsigned long long>(got);
        close(fd);
      }
    });
  }
  for (std::thread& reader : readers) reader.join();
  std::printf("%llu bytes read\n", total.load());
  return 0;
}
