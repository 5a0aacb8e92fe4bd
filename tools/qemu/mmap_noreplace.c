/* Preloaded into 32-bit programs run by qemu-user (the 32-bit wine of the
 * Windows tests): qemu 7.2 takes MAP_FIXED_NOREPLACE as a hint and maps the
 * block elsewhere when the address asked for is taken. Wine then keeps
 * blocks it cannot use, and its reservation of the address space turns
 * into tens of thousands of map and unmap calls, a minute per start. Here a
 * block that did not land where it was asked is given back, and the call
 * fails as the kernel fails it: EEXIST. Built as an empty library for
 * 64-bit programs, which the same LD_PRELOAD reaches. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdint.h>
#include <sys/mman.h>
#include <sys/types.h>

#if defined(__i386__)

#ifndef MAP_FIXED_NOREPLACE
#define MAP_FIXED_NOREPLACE 0x100000
#endif

typedef void* (*MapFunction)(void*, size_t, int, int, int, off_t);
typedef void* (*Map64Function)(void*, size_t, int, int, int, off64_t);

static void* Checked(void* got, void* wanted, size_t length, int flags) {
  if (got == MAP_FAILED || !(flags & MAP_FIXED_NOREPLACE) || got == wanted) {
    return got;
  }
  munmap(got, length);
  errno = EEXIST;
  return MAP_FAILED;
}

void* mmap(void* address, size_t length, int protection, int flags, int fd,
           off_t offset) {
  static MapFunction next;
  if (next == 0) next = (MapFunction)dlsym(RTLD_NEXT, "mmap");
  return Checked(next(address, length, protection, flags, fd, offset),
                 address, length, flags);
}

void* mmap64(void* address, size_t length, int protection, int flags, int fd,
             off64_t offset) {
  static Map64Function next;
  if (next == 0) next = (Map64Function)dlsym(RTLD_NEXT, "mmap64");
  return Checked(next(address, length, protection, flags, fd, offset),
                 address, length, flags);
}

#endif
