# Installation of the manual pages and the sample files, and the Debian
# package.

include(GNUInstallDirs)

install(FILES man/kelbrant.1 man/kelbrant-check.1 man/kelbrant-exitinfo.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES man/kelbrant.cfg.5 DESTINATION ${CMAKE_INSTALL_MANDIR}/man5)

# The sample configuration, the display files of every class and their notes.
file(GLOB kelbrant_examples LIST_DIRECTORIES false CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/examples/*)
install(FILES ${kelbrant_examples} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kelbrant/examples)
# The recipes for the hosts, one folder each.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/hosts DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kelbrant/examples)

set(CPACK_PACKAGE_NAME kelbrant)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "kelbrant developers")
set(CPACK_PACKAGE_CONTACT "kelbrant developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "holds bulletin-board callers to a ratio of calls to messages posted")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "kelbrant developers")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_DEPENDS libc6)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
include(CPack)
