# The layering of docs/architecture.md, checked at configure time: a folder's
# code includes only its own folder and the folders it names as USES, and its
# library links only their libraries. Configuring fails on either kind of
# upward dependency, so the rule cannot drift while the build still works.
#
# Included by the top CMakeLists.txt, and by tests/layering, which configures
# small projects of its own with it to show each refusal.

# Refuses an include in |directory| (the folder |own|) from a folder outside
# |own| and |uses|.
function(nxo_check_includes directory own uses)
  file(GLOB_RECURSE files ${directory}/*.h ${directory}/*.cpp)
  foreach(file IN LISTS files)
    file(STRINGS ${file} includes REGEX "^#include \"[a-z_]+/")
    foreach(include IN LISTS includes)
      string(REGEX REPLACE "^#include \"([a-z_]+)/.*" "\\1" folder "${include}")
      if(NOT folder STREQUAL own AND NOT folder IN_LIST uses)
        message(FATAL_ERROR "${file} includes from ${folder}/, which ${own}/ may not use")
      endif()
    endforeach()
  endforeach()
endfunction()

# Marks |target| as the library of the folder it is defined in, which may
# use the folders |uses|: its includes are checked now, its links once the
# whole project is read (nxo_check_layer_links), so that a link added by
# hand later, anywhere, is seen too.
function(nxo_layer_target target)
  cmake_parse_arguments(PARSE_ARGV 1 layer "" "" "USES")
  get_filename_component(own ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  nxo_check_includes(${CMAKE_CURRENT_SOURCE_DIR} ${own} "${layer_USES}")
  set_target_properties(${target} PROPERTIES NXO_LAYER_FOLDER ${own} NXO_LAYER_USES "${layer_USES}")
  set_property(GLOBAL APPEND PROPERTY NXO_LAYERED_TARGETS ${target})
  foreach(folder IN LISTS layer_USES)
    target_link_libraries(${target} PUBLIC nxo_${folder})
  endforeach()
endfunction()

# Refuses a layered library that links the library of a folder it may not
# use: what it links directly, as it stands once every CMakeLists.txt has run.
function(nxo_check_layer_links)
  get_property(targets GLOBAL PROPERTY NXO_LAYERED_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(own ${target} NXO_LAYER_FOLDER)
    get_target_property(uses ${target} NXO_LAYER_USES)
    if(NOT uses)
      set(uses "")
    endif()
    get_target_property(linked ${target} LINK_LIBRARIES)
    get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
    foreach(library IN LISTS linked interface)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" library "${library}")
      if(NOT TARGET "${library}")
        continue()
      endif()
      get_target_property(folder ${library} NXO_LAYER_FOLDER)
      if(folder AND NOT folder STREQUAL own AND NOT folder IN_LIST uses)
        message(FATAL_ERROR "${target} links ${library} of ${folder}/, which ${own}/ may not use")
      endif()
    endforeach()
  endforeach()
endfunction()

# The link check runs once, at the end of the project that included this.
if(NOT NXO_LAYER_LINK_CHECK_DEFERRED)
  set(NXO_LAYER_LINK_CHECK_DEFERRED ON)
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL nxo_check_layer_links)
endif()
