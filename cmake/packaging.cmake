# What an install puts in place besides the targets' own files (their
# install rules stand beside them): the CMake package, the pkg-config file,
# the licence, the changelog and the documents; and the packages CPack makes
# of it: three Debian packages on Linux (scripts/package-deb.sh), the SDK
# zip on Windows. Without ZEM_INSTALL (a subproject's default) none of it:
# only the shared library is installed.
if(NOT ZEM_INSTALL)
  return()
endif()
include(CMakePackageConfigHelpers)

# The install components and the Debian package each one becomes. Debian
# names a library's runtime package after its SONAME and its development
# package after the library; package names allow no underscore.
set(ZEM_DEB_COMPONENTS runtime dev)
set(ZEM_DEB_PACKAGE_runtime libzem-tamrel${PROJECT_VERSION_MAJOR})
set(ZEM_DEB_PACKAGE_dev libzem-tamrel-dev)
if(TARGET zem-play)
  list(APPEND ZEM_DEB_COMPONENTS player)
  set(ZEM_DEB_PACKAGE_player zem-play)
endif()

# find_package(zem_tamrel 0.1) and the target zem_tamrel::zem_tamrel.
set(ZEM_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/zem_tamrel)
install(EXPORT zem_tamrelTargets NAMESPACE zem_tamrel:: DESTINATION ${ZEM_CMAKE_PACKAGE_DIR} COMPONENT dev)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/zem_tamrelConfig.cmake.in
  ${PROJECT_BINARY_DIR}/zem_tamrelConfig.cmake
  INSTALL_DESTINATION ${ZEM_CMAKE_PACKAGE_DIR}
  PATH_VARS CMAKE_INSTALL_LIBDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/zem_tamrelConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/zem_tamrelConfig.cmake
              ${PROJECT_BINARY_DIR}/zem_tamrelConfigVersion.cmake
  DESTINATION ${ZEM_CMAKE_PACKAGE_DIR} COMPONENT dev)

if(WIN32)
  # The README with the documents it links, where its links find them.
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/CHANGELOG.md
    DESTINATION . COMPONENT dev)
  file(GLOB ZEM_DOCS ${PROJECT_SOURCE_DIR}/docs/*.md)
  install(FILES ${ZEM_DOCS} DESTINATION docs COMPONENT dev)
  install(FILES ${PROJECT_SOURCE_DIR}/tools/zem-play/README.md ${PROJECT_SOURCE_DIR}/tools/zem-play/zem-play.1
    DESTINATION tools/zem-play COMPONENT dev)
else()
  # pkg-config --cflags --libs zem_tamrel. Installed into /usr, as the
  # packages are, the file names the absolute system paths, which
  # pkg-config leaves out of what it prints; installed anywhere else, its
  # paths are relative to where it lies, so the prefix may be moved.
  set(ZEM_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  set(ZEM_PC_LIBDIR ${CMAKE_INSTALL_LIBDIR})
  set(ZEM_PC_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR})
  # From the file's directory up to the prefix: one .. for each level.
  string(REGEX REPLACE "[^/]+" ".." ZEM_PC_TO_PREFIX "${ZEM_PC_DIR}")
  set(ZEM_PC_NOTE "Paths relative to this file, so the prefix it lies in may be moved.")
  set(ZEM_PC_PREFIX "\${pcfiledir}/${ZEM_PC_TO_PREFIX}")
  configure_file(${CMAKE_CURRENT_LIST_DIR}/zem_tamrel.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/relocatable/zem_tamrel.pc
    @ONLY)
  set(ZEM_PC_NOTE "Installed in /usr: pkg-config prints no system directories.")
  set(ZEM_PC_PREFIX /usr)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/zem_tamrel.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/system/zem_tamrel.pc
    @ONLY)
  install(CODE "
    set(_zem_pc relocatable)
    if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
      set(_zem_pc system)
    endif()
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${ZEM_PC_DIR}\" TYPE FILE
         FILES \"${PROJECT_BINARY_DIR}/pkgconfig/\${_zem_pc}/zem_tamrel.pc\")"
    COMPONENT dev)

  # Each package's licence and changelog, where Debian looks for them. The
  # changelog is CHANGELOG.md in Debian's changelog format, compressed as
  # Debian compresses it (gzip -9n: no name, no time stamp).
  set(ZEM_DEB_MAINTAINER "zem_tamrel packager <packager@zem-tamrel.invalid>" CACHE STRING
    "Maintainer of the Debian packages, \"Name <address>\": whoever publishes them sets it")
  set(ZEM_DEB_CHANGELOG ${PROJECT_BINARY_DIR}/debian/changelog.gz)
  add_custom_command(OUTPUT ${ZEM_DEB_CHANGELOG}
    COMMAND ${CMAKE_COMMAND} -DCHANGELOG=${PROJECT_SOURCE_DIR}/CHANGELOG.md
            -DOUTPUT=${PROJECT_BINARY_DIR}/debian/changelog -DSOURCE_PACKAGE=zem-tamrel
            -DVERSION=${PROJECT_VERSION} "-DMAINTAINER=${ZEM_DEB_MAINTAINER}"
            -P ${CMAKE_CURRENT_LIST_DIR}/debian_changelog.cmake
    COMMAND gzip -9nf ${PROJECT_BINARY_DIR}/debian/changelog
    DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${CMAKE_CURRENT_LIST_DIR}/debian_changelog.cmake
    COMMENT "Writing the Debian changelog from CHANGELOG.md"
    VERBATIM)
  add_custom_target(zem-debian-changelog ALL DEPENDS ${ZEM_DEB_CHANGELOG})
  foreach(component IN LISTS ZEM_DEB_COMPONENTS)
    set(doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${ZEM_DEB_PACKAGE_${component}})
    install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${doc_dir} RENAME copyright COMPONENT ${component})
    install(FILES ${ZEM_DEB_CHANGELOG} DESTINATION ${doc_dir} COMPONENT ${component})
  endforeach()
endif()

if(NOT PROJECT_IS_TOP_LEVEL)
  return()
endif()

set(CPACK_PACKAGE_VENDOR "the zem_tamrel authors")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
  set(CPACK_GENERATOR ZIP)
  include(CPack)
  return()
endif()

# One package per component; scripts/package-deb.sh makes them from a build
# of its own, configured for /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${ZEM_DEB_COMPONENTS})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Each package's description starts with its own summary line; CPack would
# put a shared one above it.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZEM_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The shlibs file, for the packages built against the library.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_SOURCE zem-tamrel)
set(ZEM_DEB_SAME_RUNTIME "${ZEM_DEB_PACKAGE_runtime} (= ${PROJECT_VERSION})")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${ZEM_DEB_PACKAGE_runtime})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "small library that plays raw PCM audio for a host program
zem_tamrel plays raw PCM audio through ALSA's default device, and so
through PipeWire or PulseAudio where they run. The host starts playback
with a PCM format, pushes blocks of bytes as it has them and releases
playback; a fourth function returns the version text. Where PulseAudio's
or PipeWire's client library is installed and its server runs, it plays
through the server's own stream.
.
This package holds the shared library.")
# The servers' client libraries are loaded at run time where they are
# installed; without them the library plays through ALSA alone, so they are
# suggested, not recommended (Debian policy 7.2: it is more useful with them,
# and works fully without).
set(_zem_deb_native_clients "")
if(ZEM_WITH_PULSEAUDIO)
  list(APPEND _zem_deb_native_clients libpulse0)
endif()
if(ZEM_WITH_PIPEWIRE)
  list(APPEND _zem_deb_native_clients libpipewire-0.3-0)
endif()
if(_zem_deb_native_clients)
  list(JOIN _zem_deb_native_clients " | " CPACK_DEBIAN_RUNTIME_PACKAGE_SUGGESTS)
endif()
# ldconfig runs by dpkg's trigger, not by a maintainer script.
file(WRITE ${PROJECT_BINARY_DIR}/debian/runtime/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian/runtime/triggers)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The library's ABI, symbol by symbol with the version each came in, which
# dpkg-gensymbols checks the library against (cmake/deb_runtime_package.cmake).
set(CPACK_ZEM_DEB_SYMBOLS ${CMAKE_CURRENT_LIST_DIR}/${ZEM_DEB_PACKAGE_runtime}.symbols)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/deb_runtime_package.cmake)

set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${ZEM_DEB_PACKAGE_dev})
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${ZEM_DEB_SAME_RUNTIME}")
set(CPACK_COMPONENT_DEV_DESCRIPTION "small library that plays raw PCM audio - development files
zem_tamrel plays raw PCM audio through ALSA's default device, and so
through PipeWire or PulseAudio where they run.
.
This package holds what a program needs to build against the library: the
header, the libzem_tamrel.so link, the CMake package (find_package) and the
pkg-config file.")

set(CPACK_DEBIAN_PLAYER_PACKAGE_NAME ${ZEM_DEB_PACKAGE_player})
set(CPACK_DEBIAN_PLAYER_PACKAGE_SECTION sound)
# zem-play loads the library at run time, so shlibdeps cannot see it.
set(CPACK_DEBIAN_PLAYER_PACKAGE_DEPENDS "${ZEM_DEB_SAME_RUNTIME}")
set(CPACK_COMPONENT_PLAYER_DESCRIPTION "command-line player for the zem_tamrel library
zem-play plays sound files (WAV, AIFF, FLAC, Ogg and what else libsndfile
reads), a sine tone or raw PCM from standard input through the zem_tamrel
library, which it loads at run time like any host, and checks for an
output device.")
include(CPack)
