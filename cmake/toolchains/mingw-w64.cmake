# Cross-builds the Windows console program with Debian's mingw-w64 compilers
# for the processor NEF_MINGW_ARCH (i686 or x86_64), which the including
# toolchain file sets. The C and C++ run times are linked statically, so the
# program needs no DLL beyond those of Windows itself.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${NEF_MINGW_ARCH})
set(CMAKE_C_COMPILER ${NEF_MINGW_ARCH}-w64-mingw32-gcc)
set(CMAKE_CXX_COMPILER ${NEF_MINGW_ARCH}-w64-mingw32-g++)
set(CMAKE_RC_COMPILER ${NEF_MINGW_ARCH}-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${NEF_MINGW_ARCH}-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
if(NEF_MINGW_ARCH STREQUAL "i686")
  # Up to 4 GB of address space on 64-bit Windows instead of 2 GB: a very
  # large database then loads as it does in the 64-bit program.
  string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -Wl,--large-address-aware")
endif()
