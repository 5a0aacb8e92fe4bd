// A Windows program that holds a file open, as an editor, a virus scanner
// or a backup tool does, for the end-to-end tests:
//
//     hold_open.exe FILE SHARING
//
// SHARING: what it lets others do meanwhile, letters of "rwd" (read, write,
// delete; "-" for nothing). Opens FILE for reading, says "held" on standard
// output, and holds it until its standard input ends (or a line comes);
// status 1, with the system's error code, when it cannot open it.
#include <windows.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: hold_open.exe FILE SHARING\n");
    return 2;
  }
  DWORD sharing = 0;
  if (std::strchr(argv[2], 'r') != nullptr) sharing |= FILE_SHARE_READ;
  if (std::strchr(argv[2], 'w') != nullptr) sharing |= FILE_SHARE_WRITE;
  if (std::strchr(argv[2], 'd') != nullptr) sharing |= FILE_SHARE_DELETE;
  const HANDLE file =
      CreateFileA(argv[1], GENERIC_READ, sharing, nullptr, OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "hold_open: cannot open %s: error %lu\n", argv[1],
                 GetLastError());
    return 1;
  }
  std::printf("held\n");
  std::fflush(stdout);
  char line[16];
  std::fgets(line, sizeof(line), stdin);
  CloseHandle(file);
  return 0;
}
