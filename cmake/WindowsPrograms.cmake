# Cross-builds the 32-bit and 64-bit Windows programs with Debian's mingw-w64
# compilers and tests them: the imports of both (and that the 32-bit one is
# large address aware), and the end-to-end suite on each under wine, the
# 32-bit one first (it is the one Windows users download). Skipped, with a
# message, when the compilers or wine are missing. The 32-bit suite needs
# wine32, and a kernel that runs 32-bit programs or qemu-user to run them;
# where neither is there it is reported as skipped, with the reason in its
# output.
include(ExternalProject)

find_program(NEF_MINGW32_CXX i686-w64-mingw32-g++)
find_program(NEF_MINGW64_CXX x86_64-w64-mingw32-g++)
find_program(NEF_WINE wine)
find_program(NEF_SETARCH setarch)
if(NOT (NEF_MINGW32_CXX AND NEF_MINGW64_CXX AND NEF_WINE AND NEF_SETARCH))
  message(STATUS "Windows programs are not built or tested: install "
                 "g++-mingw-w64-i686, g++-mingw-w64-x86-64, wine64 and wine32 for them")
  set(NEF_WINDOWS_TESTS OFF CACHE INTERNAL "")
  return()
endif()
set(NEF_WINDOWS_TESTS ON CACHE INTERNAL "")

# Builds the Windows program for `arch` in `dir` with the CMake arguments
# that follow.
function(nef_windows_program name arch dir)
  ExternalProject_Add(${name}
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${dir}
    CMAKE_ARGS
      -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/toolchains/${arch}-w64-mingw32.cmake
      -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF ${ARGN}
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${dir}/newentryfinder.exe ${dir}/helper_wake_windows.exe
                     ${dir}/ctrl_break_beside.exe)
endfunction()

# Where the kernel runs no 32-bit programs, the 32-bit suite runs through
# qemu-user (tools/run-32-bit.py), where a process with several threads
# calling the system at once falls over: there it runs a build of the same
# sources without helper threads, and says so. Asked of wine32's own loader;
# NEF_32_BIT_BY_QEMU=1 takes the qemu path anyway (tools/run-32-bit.py).
set(NEF_WINDOWS_I686_NO_HELPERS
    ${CMAKE_BINARY_DIR}/windows-i686-no-helpers/newentryfinder.exe)
execute_process(COMMAND /usr/lib/wine/wine --version
                RESULT_VARIABLE runs_32_bit OUTPUT_QUIET ERROR_QUIET)
if(runs_32_bit EQUAL 0 AND NOT "$ENV{NEF_32_BIT_BY_QEMU}" STREQUAL "1")
  set(NEF_WINDOWS_I686_NO_HELPERS "")
else()
  nef_windows_program(windows_i686_no_helpers i686
                      ${CMAKE_BINARY_DIR}/windows-i686-no-helpers
                      -DNEF_HELPER_THREADS=OFF)
endif()

foreach(arch i686 x86_64)
  set(dir ${CMAKE_BINARY_DIR}/windows-${arch})
  nef_windows_program(windows_${arch} ${arch} ${dir} -DNEF_WINDOWS_CHECKS=ON)
  # The oldest Windows each program starts on, as the README says: the
  # 32-bit one on Windows XP, the 64-bit one on 64-bit Windows XP and
  # Windows Server 2003.
  if(arch STREQUAL "i686")
    set(import_args --floor XP --large-address-aware)
  else()
    set(import_args --floor 2003)
  endif()
  add_test(NAME windows_${arch}_imports
    COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/tests/e2e/check_imports.py
            ${arch}-w64-mingw32-objdump ${dir}/newentryfinder.exe
            --table ${PROJECT_SOURCE_DIR}/tests/e2e/windows_imports.txt
            ${import_args})
  # It reads the program's import table: 7 s on a loaded machine.
  set_tests_properties(windows_${arch}_imports PROPERTIES TIMEOUT 60)
  # The suite's helper that starts a program in its console as a prompt
  # does (tests/e2e/start_in_console.cpp), beside the program, where the
  # suite looks for it.
  if(arch STREQUAL "i686")
    set(cxx ${NEF_MINGW32_CXX})
  else()
    set(cxx ${NEF_MINGW64_CXX})
  endif()
  add_custom_command(OUTPUT ${dir}/start_in_console.exe
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${cxx} -O2 -static -s -o ${dir}/start_in_console.exe
            ${PROJECT_SOURCE_DIR}/tests/e2e/start_in_console.cpp
    DEPENDS tests/e2e/start_in_console.cpp)
  add_custom_target(windows_${arch}_start_in_console ALL
    DEPENDS ${dir}/start_in_console.exe)
endforeach()

# The helpers' wake-ups (tests/system/helper_wake_windows.cpp): under
# wine64, and under 32-bit wine where 32-bit programs run natively (not
# through qemu-user, where a process with two threads calling the system
# falls over).
add_test(NAME windows_x86_64_helper_wake
  COMMAND sh ${PROJECT_SOURCE_DIR}/tests/e2e/wine.sh --64
          ${CMAKE_BINARY_DIR}/windows-x86_64/helper_wake_windows.exe)
# A first start of wine makes its prefix.
set_tests_properties(windows_x86_64_helper_wake PROPERTIES TIMEOUT 300)
if(NOT NEF_WINDOWS_I686_NO_HELPERS)
  add_test(NAME windows_i686_helper_wake
    COMMAND sh ${PROJECT_SOURCE_DIR}/tests/e2e/wine.sh
            ${CMAKE_BINARY_DIR}/windows-i686/helper_wake_windows.exe)
  set_tests_properties(windows_i686_helper_wake PROPERTIES TIMEOUT 300)
endif()

# Started where 32-bit programs run: natively, or through qemu in a
# namespace of its own (tools/run-32-bit.py). Each program has a wine prefix
# of its own (tests/e2e/wine.sh), which its topics share: the two programs'
# suites run side by side, and the topics of each too.
# Through qemu, the build without helper threads.
set(no_helpers)
if(NEF_WINDOWS_I686_NO_HELPERS)
  set(no_helpers --program-without-helpers ${NEF_WINDOWS_I686_NO_HELPERS})
endif()
nef_add_e2e_tests(e2e_windows_i686 12
  Python3::Interpreter ${PROJECT_SOURCE_DIR}/tools/run-32-bit.py
  --wine ${CMAKE_BINARY_DIR} /usr/lib/wine/wine --version --
  ${Python3_EXECUTABLE} @TOPIC_FILE@
  --program ${CMAKE_BINARY_DIR}/windows-i686/newentryfinder.exe ${no_helpers}
  --launcher ${PROJECT_SOURCE_DIR}/tests/e2e/wine.sh --windows --32-bit)
nef_add_e2e_tests(e2e_windows_x86_64 4
  Python3::Interpreter @TOPIC_FILE@
  --program ${CMAKE_BINARY_DIR}/windows-x86_64/newentryfinder.exe
  "--launcher=${PROJECT_SOURCE_DIR}/tests/e2e/wine.sh --64" --windows)
# Exit status 77: this machine can run 32-bit Windows programs neither way.
foreach(entry IN LISTS NEF_E2E_TOPICS)
  string(REGEX REPLACE ":.*" "" topic ${entry})
  set_tests_properties(e2e_windows_i686_${topic} PROPERTIES SKIP_RETURN_CODE 77)
endforeach()
