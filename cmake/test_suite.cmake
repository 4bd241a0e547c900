# skelvane_test_suite(<suite> LABEL <label> TIMEOUT <seconds> SOURCES <file>... [LINK <target>...]
#                     [DEPENDS <target>...] [SLOW <pattern>... SLOW_TIMEOUT <seconds>]
#                     [SERIAL <pattern>...] [PER_SUITE])
# One test binary, skelvane_<suite>_tests, whose every test is a ctest entry named
# <suite>.<TestSuite>.<Test>, labelled <label> and <suite>, with its own time-out. A <pattern>
# names tests as googletest filters do ("A.*", "B.c"). SLOW tests are labelled slow as well and
# get SLOW_TIMEOUT;
# SERIAL tests run with no other test beside them. A test is in at most one of the two.
# PER_SUITE makes a ctest entry of each googletest suite instead (<suite>.<TestSuite>), and of each
# SERIAL pattern: for tests whose own set-up is cheap beside starting the binary (no SLOW then).
function(skelvane_test_suite suite)
  cmake_parse_arguments(PARSE_ARGV 1 arg "PER_SUITE" "LABEL;TIMEOUT;SLOW_TIMEOUT"
                        "SOURCES;LINK;DEPENDS;SLOW;SERIAL")
  set(target skelvane_${suite}_tests)
  add_executable(${target} ${arg_SOURCES})
  target_compile_definitions(${target} PRIVATE SKELVANE_TESTDATA="${CMAKE_SOURCE_DIR}/tests/data")
  target_link_libraries(${target} PRIVATE ${arg_LINK} GTest::gtest GTest::gmock GTest::gtest_main)
  if(arg_DEPENDS)
    add_dependencies(${target} ${arg_DEPENDS})
  endif()

  set(labels ${arg_LABEL} ${suite})
  list(REMOVE_DUPLICATES labels)
  if(arg_PER_SUITE)
    _skelvane_suite_tests(${target} ${suite} "${arg_SOURCES}" "${arg_SERIAL}" "${labels}"
                          ${arg_TIMEOUT})
    return()
  endif()
  _skelvane_test_group(${target} ${suite} rest "${arg_SLOW};${arg_SERIAL}" "${labels}"
                       TIMEOUT ${arg_TIMEOUT})
  if(arg_SLOW)
    _skelvane_test_group(${target} ${suite} slow "${arg_SLOW}" "${labels};slow"
                         TIMEOUT ${arg_SLOW_TIMEOUT})
  endif()
  if(arg_SERIAL)
    _skelvane_test_group(${target} ${suite} serial "${arg_SERIAL}" "${labels}"
                         TIMEOUT ${arg_TIMEOUT} RUN_SERIAL TRUE)
  endif()
endfunction()

# The tests of <target> that <patterns> select (all when empty), with these labels and the
# properties that follow.
function(_skelvane_test_group target suite group patterns labels)
  set(list ${target}_${group})
  list(REMOVE_ITEM patterns "")
  set(filter)
  if(patterns)
    list(JOIN patterns ":" filter)
    if(group STREQUAL "rest")
      set(filter "-${filter}")
    endif()
    set(filter TEST_FILTER "${filter}")
  endif()
  # Tests are listed when ctest starts, not when the binary is built: listing a sanitizer
  # build's binaries would slow every build, and a binary that cannot list its tests should
  # fail the tests, not the build.
  gtest_discover_tests(${target} TEST_PREFIX "${suite}." ${filter} TEST_LIST ${list}
    DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 PROPERTIES ${ARGN})

  # gtest_discover_tests cannot pass a property of two values, so the labels are set from the
  # list of tests, by a file that ctest reads after the one that makes the list.
  set(script "if(${list})\n  set_tests_properties(\${${list}} PROPERTIES LABELS \"${labels}\")\nendif()\n")
  # A pattern that names no test any more is a stale list, not a choice.
  if(NOT group STREQUAL "rest")
    foreach(pattern IN LISTS patterns)
      string(REPLACE "." "\\\\." regex "${pattern}")
      string(REPLACE "*" ".*" regex "${regex}")
      string(REPLACE "?" "." regex "${regex}")
      string(APPEND script
        "set(found FALSE)\n"
        "foreach(test IN LISTS ${list})\n"
        "  if(test MATCHES \"^${suite}\\\\.${regex}$\")\n"
        "    set(found TRUE)\n"
        "  endif()\n"
        "endforeach()\n"
        "if(NOT found)\n"
        "  message(FATAL_ERROR \"no test of ${target} matches ${pattern}, named in ${CMAKE_CURRENT_LIST_FILE}\")\n"
        "endif()\n")
    endforeach()
  endif()
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${list}.cmake)
  file(WRITE ${file} "${script}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()

# A ctest entry for each googletest suite that sources declare, and one for each serial
# pattern, run alone. A last entry fails when the binary holds a test no entry runs, so a
# declaration this reading misses cannot drop tests unnoticed.
function(_skelvane_suite_tests target suite sources serial labels timeout)
  set(suites)
  foreach(src IN LISTS sources)
    file(STRINGS ${src} lines REGEX "^TEST(_F)?\\([A-Za-z0-9_]+,")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^TEST(_F)?\\(([A-Za-z0-9_]+),.*" "\\2" name "${line}")
      list(APPEND suites ${name})
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES suites)
  list(SORT suites)
  set(covered)
  foreach(name IN LISTS suites)
    set(exclude)
    foreach(pattern IN LISTS serial)
      if(pattern MATCHES "^${name}\\.")
        list(APPEND exclude ${pattern})
      endif()
    endforeach()
    set(filter "${name}.*")
    if(exclude)
      list(JOIN exclude ":" negative)
      set(filter "${filter}-${negative}")
    endif()
    if(NOT (exclude AND "${name}.*" IN_LIST exclude))
      add_test(NAME ${suite}.${name} COMMAND ${target} --gtest_filter=${filter} --gtest_brief=1)
      set_tests_properties(${suite}.${name} PROPERTIES LABELS "${labels}" TIMEOUT ${timeout})
    endif()
    list(APPEND covered "${name}.*")
  endforeach()
  foreach(pattern IN LISTS serial)
    add_test(NAME ${suite}.${pattern} COMMAND ${target} --gtest_filter=${pattern} --gtest_brief=1)
    set_tests_properties(${suite}.${pattern} PROPERTIES LABELS "${labels}" TIMEOUT ${timeout}
                         RUN_SERIAL TRUE)
  endforeach()
  list(JOIN covered ":" all)
  add_test(NAME ${suite}.every_test_has_an_entry
    COMMAND ${CMAKE_COMMAND} -DBIN=$<TARGET_FILE:${target}> -DCOVERED=${all}
            -P ${CMAKE_SOURCE_DIR}/cmake/check_suite_entries.cmake)
  set_tests_properties(${suite}.every_test_has_an_entry PROPERTIES LABELS "${labels}"
                       TIMEOUT ${timeout})
endfunction()
