# Fails when BIN holds a test that the filter COVERED (suites as "A.*:B.*") leaves out: the
# per-suite ctest entries were read from the sources, and this is the binary's own list.
execute_process(COMMAND ${BIN} --gtest_list_tests "--gtest_filter=-${COVERED}"
                OUTPUT_VARIABLE listed RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${BIN} could not list its tests")
endif()
string(REGEX MATCHALL "\n[A-Za-z0-9_/]+\\." left "\n${listed}")
if(left)
  message(FATAL_ERROR "tests no ctest entry runs (declare them as TEST or TEST_F at a line's start):${left}")
endif()
