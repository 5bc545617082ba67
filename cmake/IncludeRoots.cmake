# Each library's headers are reached through an include root of its own in
# the build tree, never through the source root: a root holds links to that
# library's headers alone, under their usual names ("ports/port_io.h"), so a
# file sees the headers of its own library and of the libraries it links,
# and an include past its layer does not build.
#
#   morvil_include_root(<target> <folder>
#                       [OWN_SOURCES] [HEADERS <header>...] [INTERNAL <header>...])
#
# <folder> is relative to the source root, the headers relative to <folder>.
# By default the root holds every header directly in <folder> (not those of
# its subfolders, which are libraries of their own); a header added later
# joins at the next build. OWN_SOURCES, for a folder that several targets
# share, takes instead the header beside each of the target's sources, and
# HEADERS names more. INTERNAL headers go to a second root that only the
# target's own sources see.
include_guard(GLOBAL)

function(morvil_include_root target folder)
  cmake_parse_arguments(PARSE_ARGV 2 arg "OWN_SOURCES" "" "HEADERS;INTERNAL")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "morvil_include_root(${target}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  set(source_folder ${PROJECT_SOURCE_DIR}/${folder})

  set(exported ${arg_HEADERS})
  if(arg_OWN_SOURCES)
    get_target_property(sources ${target} SOURCES)
    foreach(source IN LISTS sources)
      cmake_path(GET source STEM LAST_ONLY stem)
      if(EXISTS ${source_folder}/${stem}.h)
        list(APPEND exported ${stem}.h)
      endif()
    endforeach()
  elseif(NOT arg_HEADERS)
    file(GLOB exported CONFIGURE_DEPENDS RELATIVE ${source_folder} ${source_folder}/*.h)
  endif()
  list(REMOVE_DUPLICATES exported)
  if(arg_INTERNAL)
    list(REMOVE_ITEM exported ${arg_INTERNAL})
  endif()

  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    set(scope INTERFACE)
  elseif(type STREQUAL "EXECUTABLE")
    set(scope PRIVATE)
  else()
    set(scope PUBLIC)
  endif()

  set(root ${PROJECT_BINARY_DIR}/include/${target})
  _morvil_link_headers(${root} ${folder} ${exported})
  target_include_directories(${target} ${scope} ${root})
  if(arg_INTERNAL)
    set(internal_root ${PROJECT_BINARY_DIR}/include/${target}-internal)
    _morvil_link_headers(${internal_root} ${folder} ${arg_INTERNAL})
    target_include_directories(${target} PRIVATE ${internal_root})
  endif()
endfunction()

# Makes <root>/<folder>/<header> a link to the source header, for each
# header, and nothing else under <root>: a header removed or moved since the
# last configure leaves no stale link behind.
function(_morvil_link_headers root folder)
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root}/${folder})
  foreach(header IN LISTS ARGN)
    set(source ${PROJECT_SOURCE_DIR}/${folder}/${header})
    if(NOT EXISTS ${source})
      message(FATAL_ERROR "morvil_include_root: no header ${folder}/${header}")
    endif()
    file(CREATE_LINK ${source} ${root}/${folder}/${header} SYMBOLIC)
  endforeach()
endfunction()
