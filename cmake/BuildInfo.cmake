# Writes OUTPUT, a header that names the commit the program is built from:
# NEF_COMMIT, the first 12 digits of its hash ("" outside a git checkout),
# and NEF_TREE_CHANGED, 1 when the checkout had changes that are not
# committed. Run at every build (cmake -P), so that a build never names an
# earlier commit; the file is rewritten only when that changes, so nothing
# is rebuilt for nothing.
#   cmake -DSOURCE_DIR=... -DOUTPUT=... -P BuildInfo.cmake
set(commit "")
set(changed 0)
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --short=12 HEAD
                  WORKING_DIRECTORY ${SOURCE_DIR}
                  OUTPUT_VARIABLE head OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE head_status ERROR_QUIET)
  if(head_status EQUAL 0)
    set(commit ${head})
    # Files the checkout ignores (build folders) are no change.
    execute_process(COMMAND ${GIT_EXECUTABLE} status --porcelain
                    WORKING_DIRECTORY ${SOURCE_DIR}
                    OUTPUT_VARIABLE status ERROR_QUIET)
    if(NOT status STREQUAL "")
      set(changed 1)
    endif()
  endif()
endif()
set(text "// Written by cmake/BuildInfo.cmake at build time.
#define NEF_COMMIT \"${commit}\"
#define NEF_TREE_CHANGED ${changed}
")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
else()
  set(old "")
endif()
if(NOT old STREQUAL text)
  file(WRITE ${OUTPUT} "${text}")
endif()
