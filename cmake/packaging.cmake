# Installing like a Debian tool, and the .deb that `make package` builds with CPack: beside the
# four programs (rebuild/CMakeLists.txt installs REBUILD as vornaxil-rebuild), their manual
# pages, the sysop's guide, the sample board and the socket-activation examples.

set(QUORVANE_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/quorvane)

# Manual pages: mdoc sources, installed as they are.
foreach(page vornaxil.1 vornaxil-rebuild.1 vxlift.1 bracklen.1 quorvane.5)
  string(REGEX MATCH "[0-9]$" section ${page})
  install(FILES ${CMAKE_SOURCE_DIR}/docs/man/${page}
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endforeach()

install(FILES ${CMAKE_SOURCE_DIR}/docs/guide.md ${CMAKE_SOURCE_DIR}/README.md
        DESTINATION ${QUORVANE_DOC_DIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/board DESTINATION ${QUORVANE_DOC_DIR}/examples)
install(FILES ${CMAKE_SOURCE_DIR}/docs/examples/vornaxil.socket
              ${CMAKE_SOURCE_DIR}/docs/examples/vornaxil@.service
        DESTINATION ${QUORVANE_DOC_DIR}/examples)
install(PROGRAMS ${CMAKE_SOURCE_DIR}/docs/examples/vornaxil-node
        DESTINATION ${QUORVANE_DOC_DIR}/examples)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Quorvane maintainers <quorvane@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "account control for Spitfire bulletin boards")
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
       "account control for Spitfire bulletin boards\n"
       "Quorvane runs once per caller as a door of the Spitfire BBS host and applies the "
       "board's policies: upload/download ratios, daily limits, download banks, account expiry, "
       "verification of new members, removal of upload credit and files queued for the caller, "
       "sent with lrzsz. vornaxil-rebuild, vxlift and bracklen are the sysop's tools. Every "
       "file keeps its byte-for-byte format.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "lrzsz")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
