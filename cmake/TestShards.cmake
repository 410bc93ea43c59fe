# Read by ctest (see fws_test): lists the cases of one test program and declares them as ctest
# tests of several cases each, so the program starts (Vulkan device, X connection, validation
# layer) once per group of cases instead of once per case.
#
# A suite becomes one test <Program>.<Suite> (ctest -R <Suite>; several programs share suites
# of fixtures), run with --gtest_filter=<Suite>.*. A suite whose cases are expected to take
# longer than SHARD_SECONDS together (CASE_SECONDS a case) is split into tests
# <Program>.<Suite>/<i>of<n> of consecutive cases, so ctest -j runs its parts side by side.
# A program that fails to list its cases becomes one test <Program> that runs it whole: it
# fails as the listing did, and ctest shows its output.
# Every test runs with TMPDIR and TEST_TMPDIR naming the directory given as TMPDIR (see
# FWS_TEST_TMPDIR).

function(fws_write_test_shards)
  cmake_parse_arguments(ARG "NEEDS_DISPLAY" "PROGRAM;NAME;TESTS_FILE;WORKING_DIRECTORY;TMPDIR;CASE_SECONDS;SHARD_SECONDS;TIMEOUT"
    "PROPERTIES" ${ARGN})
  set(script "")
  execute_process(COMMAND "${ARG_PROGRAM}" --gtest_list_tests
    WORKING_DIRECTORY "${ARG_WORKING_DIRECTORY}"
    TIMEOUT 60
    OUTPUT_VARIABLE output
    ERROR_VARIABLE errors
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(WARNING "${ARG_NAME} could not list its tests (${result}); it runs as one test:\n${output}${errors}")
    _fws_shard_test(${ARG_NAME} "" 1)
    file(WRITE "${ARG_TESTS_FILE}.failed" "${script}")
    file(REMOVE "${ARG_TESTS_FILE}")
    return()
  endif()

  # Names are identifiers (and / for parameterised tests); what follows "  #" describes the
  # type or value parameter and may hold any character.
  string(REGEX REPLACE "  #[^\n]*" "" output "${output}")
  string(REPLACE "\n" ";" lines "${output}")
  # Cases of disabled suites are left out, as are disabled cases: gtest would skip them.
  set(suites "")
  set(suite_var "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([A-Za-z0-9_/]+)\\.$")
      set(suite "${CMAKE_MATCH_1}")
      string(MAKE_C_IDENTIFIER "${suite}" suite_var)
      if(suite MATCHES "^DISABLED_")
        set(suite_var "")
      else()
        list(APPEND suites "${suite}")
        set(cases_${suite_var} "")
      endif()
    elseif(line MATCHES "^  ([A-Za-z0-9_/]+)$")
      set(case "${CMAKE_MATCH_1}")
      if(suite_var AND NOT case MATCHES "^DISABLED_")
        list(APPEND cases_${suite_var} "${case}")
      endif()
    endif()
  endforeach()

  math(EXPR per_shard "${ARG_SHARD_SECONDS} / ${ARG_CASE_SECONDS}")
  if(per_shard LESS 1)
    set(per_shard 1)
  endif()
  foreach(suite IN LISTS suites)
    string(MAKE_C_IDENTIFIER "${suite}" suite_var)
    list(LENGTH cases_${suite_var} count)
    if(count EQUAL 0)
      continue()
    endif()
    math(EXPR shards "(${count} + ${per_shard} - 1) / ${per_shard}")
    if(shards EQUAL 1)
      _fws_shard_test("${ARG_NAME}.${suite}" "${suite}.*" ${count})
      continue()
    endif()
    # Consecutive cases, the shards' sizes differing by one at most.
    set(first 0)
    foreach(shard RANGE 1 ${shards})
      math(EXPR last "${count} * ${shard} / ${shards} - 1")
      set(filter "")
      foreach(index RANGE ${first} ${last})
        list(GET cases_${suite_var} ${index} case)
        list(APPEND filter "${suite}.${case}")
      endforeach()
      list(JOIN filter ":" filter)
      math(EXPR size "${last} - ${first} + 1")
      _fws_shard_test("${ARG_NAME}.${suite}/${shard}of${shards}" "${filter}" ${size})
      math(EXPR first "${last} + 1")
    endforeach()
  endforeach()
  if(NOT suites)
    # A program without a case still has its test: gtest reports that it ran none.
    _fws_shard_test(${ARG_NAME} "" 1)
  endif()
  file(WRITE "${ARG_TESTS_FILE}" "${script}")
  file(REMOVE "${ARG_TESTS_FILE}.failed")
endfunction()

# Appends to script the test <name> running the program with the filter (all cases when
# empty); size is its number of cases. The skip expression is only for a test of one case:
# in a test of several, one skipped case would hide the others' failures; a program that needs
# a display skips all its cases at once without one, saying so, and carries the label
# "display" too.
function(_fws_shard_test name filter size)
  set(command "[==[${ARG_PROGRAM}]==]")
  if(NOT "${filter}" STREQUAL "")
    string(APPEND command " [==[--gtest_filter=${filter}]==]")
  endif()
  string(APPEND script "add_test([==[${name}]==] ${command})\n")
  set(properties "WORKING_DIRECTORY [==[${ARG_WORKING_DIRECTORY}]==] TIMEOUT ${ARG_TIMEOUT}")
  set(previous "")
  foreach(property IN LISTS ARG_PROPERTIES)
    if(ARG_NEEDS_DISPLAY AND previous STREQUAL "LABELS")
      # The program's label, and "display": one bracket argument holding both.
      string(APPEND property ";display")
    endif()
    string(APPEND properties " [==[${property}]==]")
    set(previous "${property}")
  endforeach()
  # One argument holding both variables.
  string(APPEND properties " ENVIRONMENT_MODIFICATION [==[TMPDIR=set:${ARG_TMPDIR};TEST_TMPDIR=set:${ARG_TMPDIR}]==]")
  # A fresh tree has no timings yet: ctest then starts the tests of most expected seconds first.
  math(EXPR cost "${ARG_CASE_SECONDS} * ${size}")
  string(APPEND properties " COST ${cost}")
  set(skip "")
  if("${size}" EQUAL 1 AND NOT "${filter}" STREQUAL "")
    set(skip "\\[  SKIPPED \\]")
  endif()
  if(ARG_NEEDS_DISPLAY)
    if(skip)
      string(APPEND skip "|")
    endif()
    string(APPEND skip "needs an X display: ")
  endif()
  if(skip)
    string(APPEND properties " SKIP_REGULAR_EXPRESSION [==[${skip}]==]")
  endif()
  string(APPEND script "set_tests_properties([==[${name}]==] PROPERTIES ${properties})\n")
  set(script "${script}" PARENT_SCOPE)
endfunction()
