# The optional parts and what each needs beyond the library's own CMake, g++
# and ALSA headers, found here once for the part's directory and below.
#
# A part's option is on by default when the project is top level and what
# the part needs is found; a part left out for want of something says so in
# one line that names the Debian packages. An option that is ON in the cache
# (given with -D, pinned by a preset, or left by an earlier configure)
# requires its part, so a build that asks for every part, as the presets
# do, fails rather than skip one. Added to another project, nothing but the
# library's own output paths is looked for unless the host asks for a part.

# zem_need(PART FOUND DEBIAN_PACKAGE): DEBIAN_PACKAGE is missing for PART
# (listed in ZEM_<PART>_MISSING) unless the variable FOUND is true.
macro(zem_need part found package)
  if(NOT ${found})
    list(APPEND ZEM_${part}_MISSING ${package})
  endif()
endmacro()

# zem_part(PART OPTION NAME DOC DEFAULT [CONDITION...]): the option OPTION of
# the part NAME, DEFAULT where it can be built: only where every CONDITION
# holds and nothing is missing for it.
macro(zem_part part option name doc default)
  if(${option} AND ZEM_${part}_MISSING)
    string(REPLACE ";" " " _zem_missing "${ZEM_${part}_MISSING}")
    message(FATAL_ERROR "${option} is ON, but not found: ${_zem_missing}. Install what is missing "
      "(scripts/install-deps.sh --help lists the sets), or configure with -D${option}=OFF.")
  endif()
  cmake_dependent_option(${option} "${doc}" ${default} "NOT ZEM_${part}_MISSING;${ARGN}" OFF)
  # Not in the cache: not chosen, but left out for what is missing.
  if(ZEM_${part}_MISSING AND NOT DEFINED CACHE{${option}})
    string(REPLACE ";" " " _zem_missing "${ZEM_${part}_MISSING}")
    message(STATUS "zem_tamrel: leaving out ${name} (not found: ${_zem_missing})")
  endif()
  unset(_zem_missing)
endmacro()

set(ZEM_TESTS_MISSING "")
set(ZEM_PLAYER_MISSING "")
set(ZEM_BENCHMARKS_MISSING "")
set(ZEM_PULSEAUDIO_MISSING "")
set(ZEM_PIPEWIRE_MISSING "")
# The Windows build needs nothing more for zem-play; its tests take their
# programs and GoogleTest's sources in tests/windows, and there are no
# Windows benchmarks (Google Benchmark is not cross-built).
if(NOT WIN32)
  if(PROJECT_IS_TOP_LEVEL OR ZEM_BUILD_TESTS)
    find_package(GTest QUIET)
    zem_need(TESTS GTest_FOUND libgtest-dev)
  endif()
  if(PROJECT_IS_TOP_LEVEL OR ZEM_BUILD_PLAYER OR ZEM_BUILD_BENCHMARKS)
    find_package(PkgConfig QUIET)
  endif()
  if(PROJECT_IS_TOP_LEVEL OR ZEM_BUILD_PLAYER)
    zem_need(PLAYER PKG_CONFIG_FOUND pkg-config)
    if(PKG_CONFIG_FOUND)
      pkg_check_modules(SNDFILE QUIET IMPORTED_TARGET sndfile)
    endif()
    zem_need(PLAYER SNDFILE_FOUND libsndfile1-dev)
  endif()
  if(PROJECT_IS_TOP_LEVEL OR ZEM_BUILD_BENCHMARKS)
    find_package(benchmark QUIET)
    zem_need(BENCHMARKS benchmark_FOUND libbenchmark-dev)
    zem_need(BENCHMARKS PKG_CONFIG_FOUND pkg-config)
    if(PKG_CONFIG_FOUND)
      pkg_check_modules(ZEM_SDL2 QUIET IMPORTED_TARGET sdl2)
      pkg_check_modules(ZEM_PORTAUDIO QUIET IMPORTED_TARGET portaudio-2.0)
    endif()
    zem_need(BENCHMARKS ZEM_SDL2_FOUND libsdl2-dev)
    zem_need(BENCHMARKS ZEM_PORTAUDIO_FOUND portaudio19-dev)
  endif()
  # The library's own output paths to the sound servers, built wherever
  # their headers are found, also in another project: they are part of the
  # library, and the libraries themselves are loaded at run time. (The
  # benchmarks' native clients link them: the imported targets.)
  find_package(PkgConfig QUIET)
  zem_need(PULSEAUDIO PKG_CONFIG_FOUND pkg-config)
  zem_need(PIPEWIRE PKG_CONFIG_FOUND pkg-config)
  if(PKG_CONFIG_FOUND)
    pkg_check_modules(ZEM_LIBPULSE QUIET IMPORTED_TARGET libpulse)
    pkg_check_modules(ZEM_LIBPIPEWIRE QUIET IMPORTED_TARGET libpipewire-0.3)
  endif()
  zem_need(PULSEAUDIO ZEM_LIBPULSE_FOUND libpulse-dev)
  zem_need(PIPEWIRE ZEM_LIBPIPEWIRE_FOUND libpipewire-0.3-dev)
  if(PROJECT_IS_TOP_LEVEL OR ZEM_BUILD_BENCHMARKS)
    zem_need(BENCHMARKS ZEM_LIBPULSE_FOUND libpulse-dev)
    zem_need(BENCHMARKS ZEM_LIBPIPEWIRE_FOUND libpipewire-0.3-dev)
  endif()
endif()

zem_part(TESTS ZEM_BUILD_TESTS "the tests" "Build the tests (libgtest-dev)" ${PROJECT_IS_TOP_LEVEL})
zem_part(PLAYER ZEM_BUILD_PLAYER "zem-play" "Build zem-play (pkg-config libsndfile1-dev)" ${PROJECT_IS_TOP_LEVEL})
zem_part(BENCHMARKS ZEM_BUILD_BENCHMARKS "the benchmarks"
  "Build the benchmarks (libbenchmark-dev pkg-config libsdl2-dev portaudio19-dev libpulse-dev libpipewire-0.3-dev)"
  ${PROJECT_IS_TOP_LEVEL} "NOT WIN32")
zem_part(PULSEAUDIO ZEM_WITH_PULSEAUDIO "the PulseAudio output path"
  "Build the library's PulseAudio output path (pkg-config libpulse-dev)" ON "NOT WIN32")
zem_part(PIPEWIRE ZEM_WITH_PIPEWIRE "the PipeWire output path"
  "Build the library's PipeWire output path (pkg-config libpipewire-0.3-dev)" ON "NOT WIN32")
# The example needs nothing but the library.
option(ZEM_BUILD_EXAMPLES "Build the example host" ${PROJECT_IS_TOP_LEVEL})
