# The end-to-end suite's topics: one file tests/e2e/test_TOPIC.py each, run
# as a ctest of its own on every program (e2e_TOPIC, e2e_valgrind_TOPIC,
# e2e_windows_i686_TOPIC, ...), so that ctest -j runs them side by side. A
# new topic is one more word here: TOPIC:WEIGHT, from which each program's
# COST and TIMEOUT follow (nef_add_e2e_tests). WEIGHT: the topic's length,
# in seconds on the Linux program; each program takes about its FACTOR times
# that. Both were fitted to the times of every topic on every program in
# one ctest -j3 run on a loaded two-core machine; they order the topics,
# and a wrong one costs only a later start.
set(NEF_E2E_TOPICS
  run:14 stores:18 append:45 checksum:3 command_line:14 console:5
  release_texts:3 check:4 rename:7)

# Every topic file must be listed: one that is not would never run.
file(GLOB nef_e2e_files RELATIVE ${PROJECT_SOURCE_DIR}/tests/e2e
     ${PROJECT_SOURCE_DIR}/tests/e2e/test_*.py)
foreach(file IN LISTS nef_e2e_files)
  string(REGEX REPLACE "^test_(.*)\\.py$" "\\1" topic ${file})
  if(NOT ";${NEF_E2E_TOPICS};" MATCHES ";${topic}:")
    message(FATAL_ERROR "tests/e2e/${file} is not in NEF_E2E_TOPICS "
                        "(cmake/EndToEndTopics.cmake)")
  endif()
endforeach()

# Adds the test NAME_TOPIC for each topic: COMMAND (the words after FACTOR)
# with the word @TOPIC_FILE@ replaced by the topic file's path. FACTOR: how
# many times longer the program takes for a topic than the Linux program.
#
# COST: WEIGHT times FACTOR, so that ctest -j starts the longest first.
# TIMEOUT: five times that, and five minutes more for what does not grow
# with the topic (the first start of wine makes its prefix; under qemu each
# start of 32-bit wine takes seconds): a topic that hangs fails in minutes
# rather than after ctest's 1,500 s, and one on a slower or busier machine
# than the one the times were taken on still has room (the longest, the
# 32-bit Windows program's command_line, took 306 s of its 1,140).
function(nef_add_e2e_tests name factor)
  foreach(entry IN LISTS NEF_E2E_TOPICS)
    string(REPLACE ":" ";" entry ${entry})
    list(GET entry 0 topic)
    list(GET entry 1 seconds)
    string(REPLACE "@TOPIC_FILE@" ${PROJECT_SOURCE_DIR}/tests/e2e/test_${topic}.py
           command "${ARGN}")
    math(EXPR cost "${seconds} * ${factor}")
    math(EXPR timeout "5 * ${cost} + 300")
    add_test(NAME ${name}_${topic} COMMAND ${command})
    set_tests_properties(${name}_${topic} PROPERTIES COST ${cost} TIMEOUT ${timeout})
  endforeach()
endfunction()
