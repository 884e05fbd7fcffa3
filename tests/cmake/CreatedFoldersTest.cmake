# cmake -P -DSCRATCH=<new folder>: a local install notes the missing folders named by the install
# scripts it runs, followed from the top one, and reads no other script in the build folder (a
# project a test configures inside it, whose scripts may be gone by the time they are read).
include("${CMAKE_CURRENT_LIST_DIR}/../../cmake/CreatedFolders.cmake")

file(REMOVE_RECURSE "${SCRATCH}")
set(build "${SCRATCH}/build")
set(CMAKE_INSTALL_PREFIX "${SCRATCH}/prefix")
file(MAKE_DIRECTORY "${build}/sub/deeper" "${build}/other-project" "${CMAKE_INSTALL_PREFIX}/share")
file(WRITE "${build}/cmake_install.cmake"
  "file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/bin\" TYPE EXECUTABLE FILES \"x\")\n"
  "if(NOT CMAKE_INSTALL_LOCAL_ONLY)\n"
  "  include(\"${build}/sub/cmake_install.cmake\")\n"
  "endif()\n")
file(WRITE "${build}/sub/cmake_install.cmake"
  "file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/share/qlx/rules\" TYPE FILE FILES \"y\")\n"
  "file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/share\" TYPE FILE FILES \"z\")\n"
  "  include(\"\${CMAKE_CURRENT_LIST_DIR}/deeper/cmake_install.cmake\")\n")
file(WRITE "${build}/sub/deeper/cmake_install.cmake"
  "file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/qlx\" TYPE FILE FILES \"w\")\n")
# Another project's script, already gone, and one this install never includes.
file(CREATE_LINK "${SCRATCH}/gone" "${build}/other-project/cmake_install.cmake" SYMBOLIC)
file(WRITE "${build}/other-project/stale/cmake_install.cmake"
  "file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/never\" TYPE FILE FILES \"v\")\n")

qlx_note_missing_folders("${build}")
get_property(missing GLOBAL PROPERTY QLX_MISSING_FOLDERS)
list(SORT missing)
set(expected "${CMAKE_INSTALL_PREFIX}/bin" "${CMAKE_INSTALL_PREFIX}/lib" "${CMAKE_INSTALL_PREFIX}/lib/qlx"
             "${CMAKE_INSTALL_PREFIX}/share/qlx" "${CMAKE_INSTALL_PREFIX}/share/qlx/rules")
list(SORT expected)
file(REMOVE_RECURSE "${SCRATCH}")
if(NOT missing STREQUAL expected)
  message(FATAL_ERROR "missing folders noted:\n  ${missing}\nexpected:\n  ${expected}")
endif()
