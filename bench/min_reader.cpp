// The floor for a whole run: opens, reads whole and closes each image that
// the menu names, in menu order, and does nothing else.
#include <cstdio>
#include <cstring>

namespace {

unsigned char buffer[524288];

}  // namespace

int main() {
  FILE* menu = std::fopen("MENU.QZ7", "rb");
  if (menu == nullptr) return 1;
  char record[64];
  unsigned long total = 0;
  while (std::fread(record, 1, sizeof(record), menu) == sizeof(record)) {
    char rom[9];
    std::memcpy(rom, record + 40, 8);
    rom[8] = '\0';
    for (int i = 7; i >= 0 && rom[i] == ' '; --i) rom[i] = '\0';
    if (rom[0] == '\0' || rom[0] == '-') continue;
    char path[128];
    std::snprintf(path, sizeof(path), "GAMES/%s.BIN", rom);
    FILE* image = std::fopen(path, "rb");
    if (image == nullptr) continue;
    total += std::fread(buffer, 1, sizeof(buffer), image);
    std::fclose(image);
  }
  std::fclose(menu);
  std::printf("%lu bytes read\n", total);
  return 0;
}
