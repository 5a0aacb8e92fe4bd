# Cross-builds the 32-bit and 64-bit Windows programs with Debian's mingw-w64
# compilers and tests them: the imports of both, and the end-to-end suite on
# the 64-bit one under wine (32-bit programs cannot run on these machines).
# Skipped, with a message, when the compilers or wine are missing.
include(ExternalProject)

find_program(NEF_MINGW32_CXX i686-w64-mingw32-g++)
find_program(NEF_MINGW64_CXX x86_64-w64-mingw32-g++)
find_program(NEF_WINE wine)
find_program(NEF_SETARCH setarch)
if(NOT (NEF_MINGW32_CXX AND NEF_MINGW64_CXX AND NEF_WINE AND NEF_SETARCH))
  message(STATUS "Windows programs are not built or tested: install "
                 "g++-mingw-w64-i686, g++-mingw-w64-x86-64 and wine64 for them")
  set(NEF_WINDOWS_TESTS OFF CACHE INTERNAL "")
  return()
endif()
set(NEF_WINDOWS_TESTS ON CACHE INTERNAL "")

foreach(arch i686 x86_64)
  set(dir ${CMAKE_BINARY_DIR}/windows-${arch})
  ExternalProject_Add(windows_${arch}
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${dir}
    CMAKE_ARGS
      -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/toolchains/${arch}-w64-mingw32.cmake
      -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${dir}/newentryfinder.exe)
  add_test(NAME windows_${arch}_imports
    COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/tests/e2e/check_imports.py
            ${arch}-w64-mingw32-objdump ${dir}/newentryfinder.exe)
endforeach()

add_test(NAME e2e_windows_x86_64
  COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/tests/e2e/test_e2e.py
          --program ${CMAKE_BINARY_DIR}/windows-x86_64/newentryfinder.exe
          --launcher ${PROJECT_SOURCE_DIR}/tests/e2e/wine.sh --windows)
