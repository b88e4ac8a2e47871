# The fuzz build (the native-fuzz preset, clang): with TOLVANE_FUZZ the fuzz
# targets are libFuzzer programs, and the libraries they link are built
# with coverage, AddressSanitizer and UndefinedBehaviorSanitizer (everything
# that links them is then linked with the sanitizers too).  Without it the
# same targets replay their kept corpus.
option(TOLVANE_FUZZ "Build the fuzz targets with libFuzzer (clang)" OFF)
set(TOLVANE_FUZZ_SECONDS 30 CACHE STRING "How long each fuzz target runs in the test command")
set(TOLVANE_FUZZ_FLAGS -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
  -fno-omit-frame-pointer)

# Builds library TARGET for fuzzing in the fuzz build; nothing otherwise.
function(tolvane_fuzzed_library target)
  if(TOLVANE_FUZZ)
    target_compile_options(${target} PRIVATE ${TOLVANE_FUZZ_FLAGS})
    target_link_options(${target} INTERFACE -fsanitize=address,undefined)
  endif()
endfunction()

# The test of fuzz target PROGRAM (an executable already made, linking what
# it fuzzes) over the kept corpus CORPUS: with TOLVANE_FUZZ a libFuzzer run
# of TOLVANE_FUZZ_SECONDS named TEST, inputs up to MAX_LEN bytes (default
# 4096), what it finds kept in the build tree as found-TAG and crash-TAG-*
# (TAG: default TEST); otherwise a replay of the corpus named TEST_corpus.
function(tolvane_fuzz_tests program)
  cmake_parse_arguments(PARSE_ARGV 1 _fuzz "" "TEST;CORPUS;MAX_LEN;TAG" "")
  if(NOT _fuzz_MAX_LEN)
    set(_fuzz_MAX_LEN 4096)
  endif()
  if(NOT _fuzz_TAG)
    set(_fuzz_TAG ${_fuzz_TEST})
  endif()
  if(TOLVANE_FUZZ)
    target_compile_options(${program} PRIVATE ${TOLVANE_FUZZ_FLAGS})
    target_link_options(${program} PRIVATE -fsanitize=fuzzer,address,undefined)
    set(_found ${CMAKE_CURRENT_BINARY_DIR}/found-${_fuzz_TAG})
    file(MAKE_DIRECTORY ${_found})
    add_test(NAME ${_fuzz_TEST}
      COMMAND ${program}
        -max_total_time=${TOLVANE_FUZZ_SECONDS} -timeout=10 -rss_limit_mb=2048
        -max_len=${_fuzz_MAX_LEN} -print_final_stats=1
        -artifact_prefix=${CMAKE_CURRENT_BINARY_DIR}/crash-${_fuzz_TAG}-
        ${_found} ${_fuzz_CORPUS})
    math(EXPR _limit "${TOLVANE_FUZZ_SECONDS} * 3 + 60")
    # A core for its whole run (scripts/test.sh shares the cores among the
    # tests that say so), started early.
    set_tests_properties(${_fuzz_TEST} PROPERTIES TIMEOUT ${_limit}
      RESOURCE_GROUPS cpus:100 COST ${TOLVANE_FUZZ_SECONDS})
  else()
    target_sources(${program} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/ReplayMain.cpp)
    add_test(NAME ${_fuzz_TEST}_corpus COMMAND ${program} ${_fuzz_CORPUS})
    set_tests_properties(${_fuzz_TEST}_corpus PROPERTIES TIMEOUT 120)
  endif()
endfunction()
