# cmake -DSOURCE=... -DSCRATCH=... -P: configuring the project with an install folder that is not in
# its plain form stops before anything is generated, and says why.
foreach(case "/Applications/VELQOR QLX-MV26 Utility/|ends with a slash" "/|is the root folder"
             "/Applications/../VELQOR|holds a . or .. component")
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 path)
  list(GET parts 1 reason)
  file(REMOVE_RECURSE "${SCRATCH}")
  execute_process(COMMAND "${CMAKE_COMMAND}" -S "${SOURCE}" -B "${SCRATCH}" "-DQLX_MV26_INSTALLDIR=${path}"
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REPLACE "\n" " " said "${out}${err}")
  string(REGEX REPLACE " +" " " said "${said}")
  if(result EQUAL 0)
    message(SEND_ERROR "\"${path}\" was accepted")
  elseif(NOT said MATCHES "QLX_MV26_INSTALLDIR \"[^\"]*\" ${reason}")
    message(SEND_ERROR "\"${path}\" was refused without saying it ${reason}: ${said}")
  elseif(EXISTS "${SCRATCH}/build.ninja" OR EXISTS "${SCRATCH}/Makefile")
    message(SEND_ERROR "\"${path}\" was refused only after generating")
  endif()
endforeach()
file(REMOVE_RECURSE "${SCRATCH}")
