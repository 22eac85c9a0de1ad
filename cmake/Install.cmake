# What `cmake --install` puts under the prefix, and the Debian package that
# cpack makes of it:
#   lib/        librurida32.so and libzedive32.so (versioned, with their
#               SONAMEs), librurida32.a and libzedive32.a
#   lib/pkgconfig/  rurida32.pc, zedive32.pc
#   lib/cmake/rurida32/  the package of find_package(rurida32)
#   include/    rurida32.h, zedive32.h
#   bin/rurida, share/man/man1/rurida.1 (made from docs/rurida.md)
# Included once, at the end of the top-level list file. The Windows edition
# and the fuzzing build install nothing.
if(WIN32 OR RURIDA_FUZZ)
  return()
endif()

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(RURIDA_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/rurida32)
set(RURIDA_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The calls (the module definitions) and the record layouts are fixed: the
# SONAME changes with the major version only.
set_target_properties(rurida32 zedive32 PROPERTIES
  VERSION ${PROJECT_VERSION}
  SOVERSION ${PROJECT_VERSION_MAJOR})
# librurida32 finds libzedive32 beside itself wherever the prefix is.
set_target_properties(rurida32 PROPERTIES INSTALL_RPATH "\$ORIGIN")
target_include_directories(rurida32 INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_include_directories(zedive32 INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
# The transfer header includes the data-link header, and programs open their
# ports with its calls.
target_link_libraries(rurida32 INTERFACE zedive32)

# The installed archives: the build's own carry the source tree's include
# directories, and the transfer archive takes the desktop layer in too, so
# that a program links it alone (with the data-link archive).
set(archive_dir ${CMAKE_BINARY_DIR}/installed-archives)
add_library(zedive32_archive STATIC $<TARGET_OBJECTS:zedive32_objects>)
add_library(rurida32_archive STATIC $<TARGET_OBJECTS:rurida32_objects> $<TARGET_OBJECTS:desktop_static>)
set_target_properties(zedive32_archive PROPERTIES OUTPUT_NAME zedive32 EXPORT_NAME zedive32_static
  ARCHIVE_OUTPUT_DIRECTORY ${archive_dir})
set_target_properties(rurida32_archive PROPERTIES OUTPUT_NAME rurida32 EXPORT_NAME rurida32_static
  ARCHIVE_OUTPUT_DIRECTORY ${archive_dir})
foreach(archive zedive32_archive rurida32_archive)
  target_include_directories(${archive} INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  # Both are C++ inside: a C program links them with the C++ runtime.
  set_target_properties(${archive} PROPERTIES LINKER_LANGUAGE CXX)
endforeach()
target_link_libraries(zedive32_archive INTERFACE Threads::Threads)
target_link_libraries(rurida32_archive INTERFACE zedive32_archive Threads::Threads)

install(TARGETS rurida32 zedive32 rurida32_archive zedive32_archive EXPORT rurida32Targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime NAMELINK_COMPONENT Development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development)
install(FILES include/rurida32.h include/zedive32.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT Development)
if(TARGET rurida)
  install(TARGETS rurida RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)
endif()

install(EXPORT rurida32Targets NAMESPACE rurida32:: DESTINATION ${RURIDA_CMAKE_DIR}
  COMPONENT Development)
configure_package_config_file(cmake/rurida32Config.cmake.in
  ${CMAKE_BINARY_DIR}/rurida32Config.cmake INSTALL_DESTINATION ${RURIDA_CMAKE_DIR})
# The version file turns away a user whose pointers differ from the build's.
# The 32-bit build adds -m32 after the compilers were probed, so it says its
# pointer size itself (in a function, to keep the change local).
function(rurida_version_file)
  if(RURIDA_M32)
    set(CMAKE_SIZEOF_VOID_P 4)
  endif()
  write_basic_package_version_file(${CMAKE_BINARY_DIR}/rurida32ConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
endfunction()
rurida_version_file()
install(FILES ${CMAKE_BINARY_DIR}/rurida32Config.cmake ${CMAKE_BINARY_DIR}/rurida32ConfigVersion.cmake
  DESTINATION ${RURIDA_CMAKE_DIR} COMPONENT Development)

# pkg-config files hold absolute paths, and the prefix is known only when
# installing (`cmake --install --prefix`, cpack's /usr): they are written
# then, each install into its own scratch file so that two installs from one
# build at once do not mix.
foreach(pc rurida32 zedive32)
  install(CODE "
    set(pc_prefix \"\${CMAKE_INSTALL_PREFIX}\")
    set(pc_libdir \"${CMAKE_INSTALL_LIBDIR}\")
    set(pc_includedir \"${CMAKE_INSTALL_INCLUDEDIR}\")
    set(pc_version \"${PROJECT_VERSION}\")
    string(MD5 pc_key \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
    set(pc_file \"${CMAKE_BINARY_DIR}/pkgconfig/\${pc_key}/${pc}.pc\")
    configure_file(\"${CMAKE_SOURCE_DIR}/cmake/${pc}.pc.in\" \"\${pc_file}\" @ONLY)
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${RURIDA_PKGCONFIG_DIR}\" TYPE FILE FILES \"\${pc_file}\")
    file(REMOVE_RECURSE \"${CMAKE_BINARY_DIR}/pkgconfig/\${pc_key}\")
    " COMPONENT Development)
endforeach()

# The man page is made from the Markdown manual at build time, by a program
# of the build (so not when cross-compiling, where it could not run).
if(NOT CMAKE_CROSSCOMPILING)
  add_executable(md2man tools/md2man/md2man.cpp)
  set(man_page ${CMAKE_BINARY_DIR}/man/rurida.1)
  add_custom_command(OUTPUT ${man_page}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND md2man ${CMAKE_SOURCE_DIR}/docs/rurida.md ${man_page} ${PROJECT_VERSION}
    DEPENDS md2man ${CMAKE_SOURCE_DIR}/docs/rurida.md
    COMMENT "Making the man page rurida.1")
  add_custom_target(man_page ALL DEPENDS ${man_page})
  install(FILES ${man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT Runtime)
endif()

# --- the Debian package: the command, the libraries and what builds against them
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME rurida)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "RURIDA32 developers")
set(CPACK_PACKAGE_CONTACT "RURIDA32 developers <rurida32@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "XMODEM, YMODEM and ZMODEM file transfer: command and libraries")
set(CPACK_PACKAGE_DESCRIPTION
  "rurida sends and receives files with XMODEM, YMODEM and ZMODEM over serial lines, terminals, TCP streams and pipes. The package also holds the transfer library librurida32 and the data-link library libzedive32, shared and static, with their headers, pkg-config files and CMake package.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Without their debugging information, as Debian ships programs and libraries.
set(CPACK_STRIP_FILES ON)
# A shlibs file, so that packages built against the libraries depend on this one.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
if(RURIDA_M32)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE i386)
endif()
include(CPack)

# --- tests: the install tree, programs built against it, the man page, the package
if(BUILD_TESTING)
  add_test(NAME install.tree_and_consumers
    COMMAND ${CMAKE_SOURCE_DIR}/tests/install/install_test.sh
      ${CMAKE_BINARY_DIR} ${CMAKE_COMMAND} ${CMAKE_C_COMPILER} ${CMAKE_CXX_COMPILER}
      ${CMAKE_SOURCE_DIR} "${CMAKE_C_FLAGS}" ${CMAKE_GENERATOR})
  if(TARGET rurida AND TARGET md2man)
    add_test(NAME install.man_page
      COMMAND ${CMAKE_SOURCE_DIR}/tests/install/man_test.sh
        ${man_page} ${CMAKE_SOURCE_DIR}/docs/rurida.md $<TARGET_FILE:rurida>)
    set_tests_properties(install.man_page PROPERTIES LABELS install SKIP_RETURN_CODE 77 TIMEOUT 60)
  endif()
  add_test(NAME install.debian_package
    COMMAND ${CMAKE_SOURCE_DIR}/tests/install/deb_test.sh
      ${CMAKE_BINARY_DIR} ${CMAKE_COMMAND} ${PROJECT_VERSION} ${RURIDA_M32})
  set_tests_properties(install.tree_and_consumers install.debian_package PROPERTIES
    LABELS install SKIP_RETURN_CODE 77 TIMEOUT 120)
endif()
