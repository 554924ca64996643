# The Debian package (cpack -G DEB in the build folder): the program and its
# example INI in /opt/zelvo as `cmake --install` puts them, plus the files a
# Debian system looks for elsewhere: a link in /usr/sbin, the man page for
# man, the documentation and examples, the logrotate snippet, and the
# maintainer scripts that write the unit and remove it on purge.

set(ZELVO_PKG ${PROJECT_SOURCE_DIR}/packaging)
set(ZELVO_PKG_BUILD ${PROJECT_BINARY_DIR}/package)

# Compressed the way Debian ships man pages and changelogs (no time stamp).
add_custom_command(
  OUTPUT ${ZELVO_PKG_BUILD}/ZelvoSvc.8.gz ${ZELVO_PKG_BUILD}/zelvo.ini.5.gz
          ${ZELVO_PKG_BUILD}/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${ZELVO_PKG_BUILD}
  COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/docs/ZelvoSvc.8 > ${ZELVO_PKG_BUILD}/ZelvoSvc.8.gz
  COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/docs/zelvo.ini.5 > ${ZELVO_PKG_BUILD}/zelvo.ini.5.gz
  COMMAND gzip -9nc ${ZELVO_PKG}/changelog > ${ZELVO_PKG_BUILD}/changelog.gz
  DEPENDS ${PROJECT_SOURCE_DIR}/docs/ZelvoSvc.8 ${PROJECT_SOURCE_DIR}/docs/zelvo.ini.5
          ${ZELVO_PKG}/changelog)
add_custom_target(zelvo_package_files ALL
  DEPENDS ${ZELVO_PKG_BUILD}/ZelvoSvc.8.gz ${ZELVO_PKG_BUILD}/zelvo.ini.5.gz
          ${ZELVO_PKG_BUILD}/changelog.gz)
file(MAKE_DIRECTORY ${ZELVO_PKG_BUILD})
file(CREATE_LINK /opt/zelvo/ZelvoSvc ${ZELVO_PKG_BUILD}/ZelvoSvc SYMBOLIC)

# Package-only files: not part of a plain `cmake --install`.
install(FILES ${ZELVO_PKG_BUILD}/ZelvoSvc DESTINATION /usr/sbin COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${ZELVO_PKG_BUILD}/ZelvoSvc.8.gz DESTINATION /usr/share/man/man8
        COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${ZELVO_PKG_BUILD}/zelvo.ini.5.gz DESTINATION /usr/share/man/man5
        COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES docs/zelvo.logrotate DESTINATION /etc/logrotate.d RENAME zelvo
        COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${ZELVO_PKG}/copyright ${ZELVO_PKG_BUILD}/changelog.gz
        DESTINATION /usr/share/doc/zelvo COMPONENT deb EXCLUDE_FROM_ALL)
install(DIRECTORY examples/ DESTINATION /usr/share/doc/zelvo/examples
        COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${ZELVO_PKG}/lintian-overrides DESTINATION /usr/share/lintian/overrides
        RENAME zelvo COMPONENT deb EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zelvo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Zelvo developers <zelvo@users.noreply.github.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "dynamic DNS updater daemon")
set(CPACK_PACKAGE_DESCRIPTION
    "Zelvo keeps the DNS records of a site in step with its changing public\naddress: it reads the address from a web page and sends updates to\ndynamic DNS providers. It runs as the systemd service ZelvoSvc.")
set(CPACK_PACKAGING_INSTALL_PREFIX /opt/zelvo)
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL Unspecified deb)
set(CPACK_DEBIAN_FILE_NAME zelvo_${PROJECT_VERSION}_amd64.deb)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libssl3 (>= 3.0.0)")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "logrotate")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${ZELVO_PKG}/postinst ${ZELVO_PKG}/prerm ${ZELVO_PKG}/postrm ${ZELVO_PKG}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
