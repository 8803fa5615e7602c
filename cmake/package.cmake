# The Debian package (cpack -G DEB in the build folder): the binary in
# /usr/bin, the default installation in /usr/share/varnuma/dist, the systemd
# unit, the man page varnuma(8), the copyright and changelog, and the
# maintainer scripts that make the system user.
set(VARNUMA_PACKAGING ${CMAKE_SOURCE_DIR}/packaging)
foreach(doc varnuma.8 changelog)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/${doc}.gz
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
                     COMMAND gzip -9nc ${VARNUMA_PACKAGING}/${doc} > ${CMAKE_BINARY_DIR}/packaging/${doc}.gz
                     DEPENDS ${VARNUMA_PACKAGING}/${doc})
endforeach()
add_custom_target(package_docs ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/varnuma.8.gz
                                           ${CMAKE_BINARY_DIR}/packaging/changelog.gz)

install(TARGETS varnuma RUNTIME DESTINATION bin)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/dist/ DESTINATION share/varnuma/dist)
install(FILES ${VARNUMA_PACKAGING}/varnuma.service DESTINATION /lib/systemd/system)
install(FILES ${CMAKE_BINARY_DIR}/packaging/varnuma.8.gz DESTINATION share/man/man8)
install(FILES ${VARNUMA_PACKAGING}/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
        DESTINATION share/doc/varnuma)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME varnuma)
set(CPACK_PACKAGE_VERSION 1.03)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# the sysop who builds the package for his station may name himself
set(VARNUMA_MAINTAINER "Varnuma developers <varnuma@varnuma.invalid>" CACHE STRING
    "Maintainer field of the Debian package")
set(CPACK_PACKAGE_CONTACT "${VARNUMA_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "packet-radio mailbox for AX.25 networks")
set(CPACK_PACKAGE_DESCRIPTION "A store-and-forward message server for amateur-radio AX.25 networks.
Users connect over the air (AGW protocol to Dire Wolf) or over TCP, log
in with their callsign and read, send, list and erase mails and
bulletins; it forwards to neighbour mailboxes. Runs as a systemd service.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION hamradio)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS adduser)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "direwolf, socat")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${VARNUMA_PACKAGING}/postinst ${VARNUMA_PACKAGING}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
