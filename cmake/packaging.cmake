# Installing and packaging: only the program, with its manual page and shell completions.
include(GNUInstallDirs)

set(SKELVANE_SUMMARY "command-line client of the skelvane sandbox service")
set(SKELVANE_MAINTAINER "skelvane developers <dev@skelvane.dev>" CACHE STRING
  "the packages' maintainer")

# The page is written from what the built program prints, so it follows every change of it.
set(manpage ${CMAKE_BINARY_DIR}/skelvane.1)
add_custom_command(OUTPUT ${manpage}
  COMMAND ${CMAKE_SOURCE_DIR}/dist/manpage.sh $<TARGET_FILE:skelvane> "${SKELVANE_SUMMARY}"
          ${manpage}
  DEPENDS skelvane ${CMAKE_SOURCE_DIR}/dist/manpage.sh
  COMMENT "Writing the manual page from the program's help")
add_custom_target(skelvane_manpage ALL DEPENDS ${manpage})

install(TARGETS skelvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${manpage} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES dist/completion.bash RENAME skelvane
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES dist/completion.zsh RENAME _skelvane
  DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
install(FILES dist/completion.fish RENAME skelvane.fish
  DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME skelvane)
set(CPACK_PACKAGE_CONTACT "${SKELVANE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${SKELVANE_SUMMARY}")
# Lines of the long description, as Debian wants them: under 80 columns.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "skelvane creates, starts, pauses, resumes, stops and deletes the service's"
  "sandboxes (small cloud VMs) and reaches them over SSH, mosh or exec. It signs"
  "people in through the browser or a device code, manages API keys, snapshots,"
  "public ports and the vault of secrets, and prints predictable tables, JSON and"
  "exit statuses for people, scripts and coding agents.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
# The dependencies are what the installed binary links, as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The version is the one the packaged program prints, read when cpack runs.
set(CPACK_SKELVANE_PROGRAM ${CMAKE_BINARY_DIR}/skelvane)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/cmake/package_version.cmake)
include(CPack)
