# The suite as the desktop and the system meet it: the Debian package, the utility on Wayland, and
# the uninstaller against the real polkitd.

# Builds a package of its own (prefix /usr, no sanitizers), so once per test run is enough.
if(NOT QLX_SANITIZE)
  add_test(NAME DebianPackage
    COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/packaging/check-package.py" "${PROJECT_SOURCE_DIR}"
            "${CMAKE_CURRENT_BINARY_DIR}/packaging")
  set_tests_properties(DebianPackage PROPERTIES TIMEOUT 900)
endif()

# The removal helper against the real dpkg, with a database of its own: needs root, else skipped.
add_test(NAME PackageAwareRemoval
  COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/packaging/package-removal.sh" "${PROJECT_SOURCE_DIR}"
          "$<TARGET_FILE:qlx-mv26-remove-installation>" "${QLX_MV26_INSTALLDIR}")
set_tests_properties(PackageAwareRemoval PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77)

# A local install, removed by the helper and remove-leftovers.sh, in a sandbox: needs root.
add_test(NAME LocalInstallRemoval
  COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/packaging/local-install-removal.sh" "${PROJECT_SOURCE_DIR}"
          "${PROJECT_BINARY_DIR}" "${QLX_MV26_INSTALLDIR}")
set_tests_properties(LocalInstallRemoval PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77)

# The installed uninstaller against Debian's real polkitd, pkexec and pkttyagent: needs root for its
# namespaces, else skipped.
add_test(NAME RealPolkitUninstall
  COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/linux/rights/real-polkit-uninstall.py" "${PROJECT_SOURCE_DIR}"
          "${PROJECT_BINARY_DIR}" "${QLX_MV26_INSTALLDIR}")
set_tests_properties(RealPolkitUninstall PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77
  ENVIRONMENT_MODIFICATION "ASAN_OPTIONS=set:verify_asan_link_order=0;LSAN_OPTIONS=set:suppressions=${CMAKE_CURRENT_SOURCE_DIR}/linux/installed/lsan-suppressions.txt")

# The installed utility on Wayland (Qt's Wayland platform under weston), in the throw-away install
# root of the installed end-to-end test: run as root, else skipped.
add_executable(wayland_tests
  linux/wayland/UtilityOnWaylandTest.cpp
  linux/installed/RadioCells.cpp
  linux/support/CommandOutput.cpp
  linux/support/ScreenWindow.cpp
)
target_include_directories(wayland_tests PRIVATE linux .)
target_link_libraries(wayland_tests PRIVATE qlx_shared platform_linux_base session_test_support usb_emulation
  GTest::gtest_main)
add_dependencies(wayland_tests QLX-MV26Utility Tolvane)
add_test(NAME UtilityOnWayland
  COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/linux/installed/in-install-root.sh" "${PROJECT_SOURCE_DIR}"
          "${PROJECT_BINARY_DIR}" "${QLX_MV26_INSTALLDIR}" "$<TARGET_FILE:wayland_tests>")
set_tests_properties(UtilityOnWayland PROPERTIES TIMEOUT 180 SKIP_RETURN_CODE 77
  ENVIRONMENT_MODIFICATION "ASAN_OPTIONS=set:verify_asan_link_order=0;LSAN_OPTIONS=set:suppressions=${CMAKE_CURRENT_SOURCE_DIR}/linux/installed/lsan-suppressions.txt")
