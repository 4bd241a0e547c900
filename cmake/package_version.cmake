# Read by cpack: the package's version is the one its program prints.
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env SKELVANE_NO_TELEMETRY=1 ${CPACK_SKELVANE_PROGRAM} --version
  OUTPUT_VARIABLE printed OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT printed MATCHES "^skelvane (.+)$")
  message(FATAL_ERROR "cannot read the version of ${CPACK_SKELVANE_PROGRAM}: ${printed}")
endif()
set(version "${CMAKE_MATCH_1}")
string(REGEX REPLACE "^v([0-9])" "\\1" version "${version}")
# A build named after its commit (or "dev") is no release: it sorts before every one.
if(NOT version MATCHES "^[0-9]+\\.[0-9]")
  set(version "0~${version}")
endif()
# "1.2.3-rc1" comes before "1.2.3", as "~" makes it in Debian's order.
string(REPLACE "-" "~" version "${version}")
string(REGEX REPLACE "[^A-Za-z0-9.+~]" "." version "${version}")
set(CPACK_PACKAGE_VERSION "${version}")
