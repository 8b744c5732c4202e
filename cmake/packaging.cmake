# Installing like a Debian tool, and the .deb that `make package` builds with CPack: beside the
# four programs (rebuild/CMakeLists.txt installs REBUILD as vornaxil-rebuild), their manual
# pages, the sysop's guide, the sample board, and the local test node: its wrapper, its units,
# its account and its environment file. packaging/ holds the package's own files.

set(QUORVANE_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/quorvane)
set(QUORVANE_PACKAGING ${CMAKE_SOURCE_DIR}/packaging)
set(QUORVANE_GZIPPED ${CMAKE_BINARY_DIR}/gzipped)

# Manual pages and the changelog, compressed as Debian installs them (gzip -n: the same bytes
# at every build).
set(gzipped)
function(quorvane_gzip source name)
  add_custom_command(OUTPUT ${QUORVANE_GZIPPED}/${name}.gz
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${QUORVANE_GZIPPED}
                     COMMAND gzip -9n -c ${source} > ${QUORVANE_GZIPPED}/${name}.gz
                     DEPENDS ${source} VERBATIM)
  set(gzipped ${gzipped} ${QUORVANE_GZIPPED}/${name}.gz PARENT_SCOPE)
endfunction()
set(QUORVANE_MAN_PAGES vornaxil.1 vornaxil-rebuild.1 vxlift.1 bracklen.1 quorvane.5 vornaxil-node.8)
foreach(page ${QUORVANE_MAN_PAGES})
  quorvane_gzip(${CMAKE_SOURCE_DIR}/docs/man/${page} ${page})
endforeach()
quorvane_gzip(${QUORVANE_PACKAGING}/changelog changelog)
add_custom_target(gzipped_docs ALL DEPENDS ${gzipped})

foreach(page ${QUORVANE_MAN_PAGES})
  string(REGEX MATCH "[0-9]$" section ${page})
  install(FILES ${QUORVANE_GZIPPED}/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endforeach()

install(FILES ${CMAKE_SOURCE_DIR}/docs/guide.md ${CMAKE_SOURCE_DIR}/README.md
              ${QUORVANE_PACKAGING}/copyright ${QUORVANE_GZIPPED}/changelog.gz
        DESTINATION ${QUORVANE_DOC_DIR})
# The sample board is data the guide copies, not documentation: it stays where a minimal image,
# which leaves /usr/share/doc out, still has it.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/board DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/quorvane)

# The local test node.
install(PROGRAMS ${QUORVANE_PACKAGING}/vornaxil-node DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/quorvane)
install(FILES ${QUORVANE_PACKAGING}/vornaxil.socket ${QUORVANE_PACKAGING}/vornaxil@.service
        DESTINATION /lib/systemd/system)
install(FILES ${QUORVANE_PACKAGING}/quorvane.sysusers DESTINATION /usr/lib/sysusers.d
        RENAME quorvane.conf)
install(FILES ${QUORVANE_PACKAGING}/default DESTINATION /etc/default RENAME quorvane)
install(FILES ${QUORVANE_PACKAGING}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
        RENAME quorvane)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Quorvane maintainers <maintainers@quorvane.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "account control for Spitfire bulletin boards")
# The extended description, without the synopsis: CPack puts the summary on the first line.
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
       "Quorvane runs once per caller as a door of the Spitfire BBS host and\n"
       "applies the board's policies: upload/download ratios, daily limits,\n"
       "download banks, account expiry, verification of new members, removal of\n"
       "upload credit and files queued for the caller, sent with lrzsz.\n"
       "vornaxil-rebuild, vxlift and bracklen are the sysop's tools. Every file\n"
       "keeps its byte-for-byte format. A systemd socket unit runs a local test\n"
       "node on 127.0.0.1.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "lrzsz")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${QUORVANE_PACKAGING}/postinst ${QUORVANE_PACKAGING}/prerm ${QUORVANE_PACKAGING}/postrm
    ${QUORVANE_PACKAGING}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
