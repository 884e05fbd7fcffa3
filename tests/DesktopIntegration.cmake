# The suite as the desktop and the system meet it: the Debian package, the utility on Wayland, and
# the uninstaller against the real polkitd.

# Builds a package of its own (prefix /usr, no sanitizers), so once per test run is enough.
if(NOT QLX_SANITIZE)
  add_test(NAME DebianPackage
    COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/packaging/check-package.py" "${PROJECT_SOURCE_DIR}"
            "${CMAKE_CURRENT_BINARY_DIR}/packaging")
  set_tests_properties(DebianPackage PROPERTIES TIMEOUT 900)
endif()
