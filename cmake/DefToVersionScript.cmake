# Turns a module definition file ("EXPORTS" then "    name @ordinal" lines,
# the name possibly with its stdcall decoration "@bytes") into a linker
# version script that exports exactly those names, undecorated.
function(rurida_version_script def_file out_file)
  file(STRINGS "${def_file}" lines)
  set(names "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]+([A-Za-z_][A-Za-z0-9_]*)(@[0-9]+)?[ \t]+@[0-9]+")
      string(APPEND names "    ${CMAKE_MATCH_1};\n")
    endif()
  endforeach()
  if(names STREQUAL "")
    message(FATAL_ERROR "${def_file} exports nothing")
  endif()
  file(WRITE "${out_file}" "{\n  global:\n${names}  local:\n    *;\n};\n")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${def_file}")
endfunction()
