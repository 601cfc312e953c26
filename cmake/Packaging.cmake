# Installation of the manual pages and the sample files, and the Debian
# package.

include(GNUInstallDirs)

# Manual pages go in compressed, as Debian installs them; the same gzip -n
# output every time, so that a rebuild gives the same package.
find_program(KELBRANT_GZIP gzip REQUIRED)
set(kelbrant_man_out ${PROJECT_BINARY_DIR}/man)
set(kelbrant_man_pages)
foreach(page kelbrant.1 kelbrant-check.1 kelbrant-exitinfo.1 kelbrant-door.1 kelbrant.cfg.5)
  add_custom_command(OUTPUT ${kelbrant_man_out}/${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${kelbrant_man_out}
    COMMAND ${KELBRANT_GZIP} -9 -n -c ${PROJECT_SOURCE_DIR}/man/${page} > ${kelbrant_man_out}/${page}.gz
    DEPENDS ${PROJECT_SOURCE_DIR}/man/${page} VERBATIM)
  list(APPEND kelbrant_man_pages ${kelbrant_man_out}/${page}.gz)
endforeach()
add_custom_command(OUTPUT ${kelbrant_man_out}/changelog.Debian.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${kelbrant_man_out}
  COMMAND ${KELBRANT_GZIP} -9 -n -c ${PROJECT_SOURCE_DIR}/cmake/debian/changelog > ${kelbrant_man_out}/changelog.Debian.gz
  DEPENDS ${PROJECT_SOURCE_DIR}/cmake/debian/changelog VERBATIM)
add_custom_target(kelbrant_docs ALL DEPENDS ${kelbrant_man_pages} ${kelbrant_man_out}/changelog.Debian.gz)

install(FILES ${kelbrant_man_out}/kelbrant.1.gz ${kelbrant_man_out}/kelbrant-check.1.gz
              ${kelbrant_man_out}/kelbrant-exitinfo.1.gz ${kelbrant_man_out}/kelbrant-door.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${kelbrant_man_out}/kelbrant.cfg.5.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man5)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright ${kelbrant_man_out}/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kelbrant)
# The sysop's guides, laid out as in the source tree so that the README's
# links to docs/ hold in the installed copy too.
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kelbrant)
file(GLOB kelbrant_guides LIST_DIRECTORIES false CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${kelbrant_guides} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kelbrant/docs)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME kelbrant)

# The sample configuration, the display files of every class and their
# notes: data that a sysop points kelbrant at, so not under doc/, which
# minimal installations leave out.
file(GLOB kelbrant_examples LIST_DIRECTORIES false CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/examples/*)
install(FILES ${kelbrant_examples} DESTINATION ${CMAKE_INSTALL_DATADIR}/kelbrant/examples)
# The recipes for the hosts, one folder each, and the log's rotation.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/hosts ${PROJECT_SOURCE_DIR}/examples/logrotate
        DESTINATION ${CMAKE_INSTALL_DATADIR}/kelbrant/examples)

# A stripped program still carries the compilers' .comment notes, which
# nothing reads: a stripped install leaves them out as well. This runs after
# the programs' own install steps, which strip them.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    foreach(program kelbrant kelbrant-check kelbrant-exitinfo)
      execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/\${program}\" COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
  endif()")

set(CPACK_PACKAGE_NAME kelbrant)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "kelbrant developers")
set(CPACK_PACKAGE_CONTACT "kelbrant developers <developers@kelbrant.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "holds bulletin-board callers to a ratio of calls to messages")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "kelbrant runs as a door for one caller of a bulletin-board system: it\n"
  "reads the host's record of the caller, decides whether the caller keeps\n"
  "the configured ratio of calls to messages posted, changes the caller's\n"
  "security level or flags to match, shows a display file, and writes the\n"
  "record back for the host. kelbrant-check finds what in a setup would\n"
  "fail before a caller does; kelbrant-exitinfo makes and shows records.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "kelbrant developers <developers@kelbrant.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
include(CPack)
