# The include roots cannot stop one thing: the compiler looks for a quoted
# include in the including file's own folder first, so "backends/x.h" in
# ports/ or "run_plot.h" in app/ would reach a header past the layer. Every
# quoted include in the program's sources is therefore spelled from the
# source root ("ports/port_io.h"), which never resolves there.
#
#   cmake -DROOT=<source root> -DMODULES=<folder;...> -P include_spelling.cmake
#
# Checks the sources under each of MODULES and names every include that
# does not start with one of them or that climbs with "..".
list(JOIN MODULES "|" prefixes)
set(offenders)
foreach(module IN LISTS MODULES)
  file(GLOB_RECURSE sources RELATIVE ${ROOT} ${ROOT}/${module}/*.h ${ROOT}/${module}/*.cpp)
  foreach(source IN LISTS sources)
    file(STRINGS ${ROOT}/${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[^\"]*\"([^\"]*)\".*$" "\\1" header "${line}")
      if(NOT header MATCHES "^(${prefixes})/" OR header MATCHES "(^|/)\\.\\.(/|$)")
        list(APPEND offenders "${source}: \"${header}\"")
      endif()
    endforeach()
  endforeach()
endforeach()
if(offenders)
  list(JOIN offenders "\n  " offenders)
  message(FATAL_ERROR "includes not spelled from the source root:\n  ${offenders}")
endif()
