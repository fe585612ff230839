# Everything an install puts in place besides the library and its header
# (src/): zem-play, the CMake package, the pkg-config file and the licence;
# and the packages CPack makes of it: a .deb on Linux, the SDK zip on
# Windows.
include(CMakePackageConfigHelpers)

if(TARGET zem-play)
  install(TARGETS zem-play RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# find_package(zem_tamrel 0.1) and the target zem_tamrel::zem_tamrel.
set(ZEM_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/zem_tamrel)
install(EXPORT zem_tamrelTargets NAMESPACE zem_tamrel:: DESTINATION ${ZEM_CMAKE_PACKAGE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/zem_tamrelConfig.cmake.in
  ${PROJECT_BINARY_DIR}/zem_tamrelConfig.cmake
  INSTALL_DESTINATION ${ZEM_CMAKE_PACKAGE_DIR}
  PATH_VARS CMAKE_INSTALL_LIBDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/zem_tamrelConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/zem_tamrelConfig.cmake
              ${PROJECT_BINARY_DIR}/zem_tamrelConfigVersion.cmake
  DESTINATION ${ZEM_CMAKE_PACKAGE_DIR})

# Debian's package names allow no underscore.
set(ZEM_DEB_PACKAGE_NAME zem-tamrel)

if(WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
else()
  # pkg-config --cflags --libs zem_tamrel; the paths in the file are relative
  # to where it lies, as CPack installs into a prefix of its own.
  set(ZEM_PC_DIR ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig)
  foreach(dir PREFIX FULL_LIBDIR FULL_INCLUDEDIR)
    cmake_path(RELATIVE_PATH CMAKE_INSTALL_${dir} BASE_DIRECTORY ${ZEM_PC_DIR}
               OUTPUT_VARIABLE ZEM_PC_TO_${dir})
  endforeach()
  configure_file(${CMAKE_CURRENT_LIST_DIR}/zem_tamrel.pc.in ${PROJECT_BINARY_DIR}/zem_tamrel.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/zem_tamrel.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

  # Where Debian looks for a package's licence.
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${ZEM_DEB_PACKAGE_NAME} RENAME copyright)
endif()

if(NOT PROJECT_IS_TOP_LEVEL)
  return()
endif()

set(CPACK_PACKAGE_VENDOR "the zem_tamrel authors")
set(CPACK_PACKAGE_CONTACT "${CPACK_PACKAGE_VENDOR}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION "The host starts playback with a PCM format, pushes blocks of bytes
as it has them and releases playback; a fourth function returns the version
text. With the header, CMake and pkg-config files, and zem-play, a
command-line player.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR DEB)
endif()

set(CPACK_DEBIAN_PACKAGE_NAME ${ZEM_DEB_PACKAGE_NAME})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
include(CPack)
