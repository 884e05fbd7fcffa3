# The .deb that `cpack` makes from an install with prefix /usr (scripts/package.sh). Everything
# cpack writes, its staging tree _CPack_Packages/ and the package, stays in the build folder.
set(debian "${CMAKE_CURRENT_SOURCE_DIR}/debian")
set(docdir "${CMAKE_INSTALL_DATADIR}/doc/qlx-mv26-utility")
install(FILES "${debian}/copyright" DESTINATION "${docdir}")
# Debian wants the changelog compressed, the same bytes on every build (no name, no time stamp).
configure_file("${debian}/changelog.in" "${generated}/changelog" @ONLY)
add_custom_command(OUTPUT "${generated}/changelog.gz"
  COMMAND gzip -9nc "${generated}/changelog" > "${generated}/changelog.gz"
  DEPENDS "${generated}/changelog" VERBATIM)
add_custom_target(qlx_mv26_changelog ALL DEPENDS "${generated}/changelog.gz")
install(FILES "${generated}/changelog.gz" DESTINATION "${docdir}")
# Every command installed on PATH brings its manual page, packaging/man/<command>.1.
file(GLOB manual_pages CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/man/*.1")
foreach(page ${manual_pages})
  get_filename_component(name "${page}" NAME)
  add_custom_command(OUTPUT "${generated}/man/${name}.gz"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${generated}/man"
    COMMAND gzip -9nc "${page}" > "${generated}/man/${name}.gz"
    DEPENDS "${page}" VERBATIM)
  add_custom_target(qlx_mv26_man_${name} ALL DEPENDS "${generated}/man/${name}.gz")
  install(FILES "${generated}/man/${name}.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
endforeach()
# lintian reads overrides only from a package: a local install has no use for it.
install(FILES "${debian}/lintian-overrides" DESTINATION "${CMAKE_INSTALL_DATADIR}/lintian/overrides"
        RENAME qlx-mv26-utility COMPONENT debian-package EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qlx-mv26-utility)
set(CPACK_PACKAGE_VENDOR VELQOR)
set(CPACK_PACKAGE_CONTACT "VELQOR <support@velqor.invalid>")
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "settings utility and login agent for the VELQOR QLX-MV26")
# The extended description alone: cpack puts the summary above it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "The VELQOR QLX-MV26 is a USB audio device with a dynamic range control
(DRC) switch. This package holds three programs that look after it:
 * QLX-MV26Utility, a settings window that shows the DRC choice, changes it
   on a click and writes it to every connected QLX-MV26;
 * Tolvane, a windowless agent started at login that writes the choice
   again whenever a QLX-MV26 is plugged in and after every resume;
 * QLX-MV26Uninstaller, which stops both, removes the agent's login item and,
   with administrator rights (through polkit), removes this package.
A udev rule lets the person at the seat reach the device without
administrator rights.")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "pkexec, polkitd, fonts-vlgothic | fonts-noto-cjk")
# Qt's own Wayland platform, for Wayland sessions; without it Qt falls back to XWayland.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${debian}/postinst")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
# The helper's path is compiled in and named by the polkit action, so the package keeps the prefix
# the build was configured with (scripts/package.sh: /usr).
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# What every install puts in place and what only the package carries; not the record of created
# folders, which dpkg keeps itself.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};Unspecified;/"
                                 "${CMAKE_BINARY_DIR};${PROJECT_NAME};debian-package;/")
include(CPack)
