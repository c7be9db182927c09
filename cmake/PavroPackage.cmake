# What an installation holds, and the Debian package CPack makes of it (scripts/package):
# pavro_<version>_<arch>.deb, the file the self-updater downloads and hands to the opener.

set(PAVRO_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)

install(TARGETS pavro pavro-tool RUNTIME DESTINATION bin)
install(TARGETS pavro_matcher LIBRARY DESTINATION ${PAVRO_MODULE_DIR})
install(FILES ${PAVRO_PACKAGING_DIR}/pavro.desktop DESTINATION share/applications)
foreach(size 16 22 24 32 48 64 128 256)
  install(FILES ${PAVRO_PACKAGING_DIR}/icons/pavro-${size}.png
          DESTINATION share/icons/hicolor/${size}x${size}/apps RENAME pavro.png)
endforeach()
install(FILES ${PAVRO_PACKAGING_DIR}/icons/pavro.svg DESTINATION share/icons/hicolor/scalable/apps)

# The licences: Pavro's own and those of the npm packages built into its pages.
set(pavro_notices ${CMAKE_BINARY_DIR}/third-party-notices.txt)
add_custom_command(
  OUTPUT ${pavro_notices}
  COMMAND ${PAVRO_PACKAGING_DIR}/third-party-notices ${pavro_notices}
  DEPENDS ${PROJECT_SOURCE_DIR}/ui/package-lock.json ${PAVRO_PACKAGING_DIR}/third-party-notices
  COMMENT "Collecting the licences of the web pages' packages"
  VERBATIM)
add_custom_target(pavro_notices ALL DEPENDS ${pavro_notices})
install(FILES ${PAVRO_PACKAGING_DIR}/copyright ${pavro_notices} DESTINATION share/doc/pavro)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pavro)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Pavro developers")
set(CPACK_PACKAGE_CONTACT "Pavro developers <pavro@pavro.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "desktop automation: auto-click, find an image and click it, record and replay")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "desktop automation: auto-click, find an image and click it, record and replay
 Pavro clicks repeatedly at the pointer, a screen point or a point in a window; finds an
 image captured earlier on the screen and clicks it; records global mouse and keyboard
 input and replays it; and answers global hotkeys. It runs on X11 desktops, driven from
 its own window, in English and Chinese.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# pavro_<version>_<arch>.deb (no Debian revision).
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Libraries from the programs' and the matcher module's links (dpkg-shlibdeps), and what
# is started rather than linked: the opener an update is handed to, and the authorities the
# release, feedback and changelog services are checked against.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "xdg-utils, ca-certificates")
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/package)
include(CPack)
