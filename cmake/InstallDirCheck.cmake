# The install folder is compiled into the programs, and the uninstaller runs `rm -rf` on it as root:
# only an absolute path in its plain form is taken. With a trailing slash, `rm -rf` on a folder
# replaced by a symlink empties the link's target; `.`, `..` and `//` make the path name another
# folder than it seems to; `/` is the whole system.
function(qlx_install_dir_problem path out)
  set(problem "")
  if(path STREQUAL "")
    set(problem "is empty")
  elseif(NOT path MATCHES "^/")
    set(problem "is not absolute")
  elseif(path STREQUAL "/")
    set(problem "is the root folder")
  elseif(path MATCHES "//")
    set(problem "holds an empty component (//)")
  elseif(path MATCHES "/$")
    set(problem "ends with a slash")
  elseif(path MATCHES "/\\.\\.?(/|$)")
    set(problem "holds a . or .. component")
  elseif(path MATCHES "[\n\r\t]")
    set(problem "holds a control character")
  endif()
  set(${out} "${problem}" PARENT_SCOPE)
endfunction()

function(qlx_require_install_dir path)
  qlx_install_dir_problem("${path}" problem)
  if(problem)
    message(FATAL_ERROR "QLX_MV26_INSTALLDIR \"${path}\" ${problem}: it must be an absolute, normalized "
                        "path (no trailing slash, no . or .. or //, not /), because the uninstaller "
                        "deletes exactly that folder with administrator rights.")
  endif()
endfunction()
