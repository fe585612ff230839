# Run by CPack after it made the Debian packages (CPACK_POST_BUILD_SCRIPTS):
# finishes the library's runtime package as dh_makeshlibs would.
#
# - For a library below /usr/lib CPack writes a postinst and a postrm that
#   run ldconfig, and offers no way not to; the package's ldconfig trigger
#   does that work, so the scripts are taken out again (lintian:
#   maintscript-calls-ldconfig).
# - dpkg-gensymbols checks the library's exported symbols against the
#   symbols file CPACK_ZEM_DEB_SYMBOLS and writes the package's own: a
#   symbol the file lacks, or one that an earlier version had and the
#   library lost, fails the package build, before the package reaches a
#   user.
#
# dpkg-deb takes its times from SOURCE_DATE_EPOCH when it is set, as CPack
# does.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name ${package} NAME)
  if(NOT name MATCHES "^${CPACK_DEBIAN_RUNTIME_PACKAGE_NAME}_.*\\.deb$")
    continue()
  endif()
  set(tree ${package}.tree)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND dpkg-deb --raw-extract ${package} ${tree} COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE ${tree}/DEBIAN/postinst ${tree}/DEBIAN/postrm)
  execute_process(
    COMMAND dpkg-gensymbols -P${tree} -p${CPACK_DEBIAN_RUNTIME_PACKAGE_NAME} -v${CPACK_PACKAGE_VERSION}
            -I${CPACK_ZEM_DEB_SYMBOLS} -O${tree}/DEBIAN/symbols -c4
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    file(REMOVE_RECURSE ${tree})
    file(REMOVE ${package})
    message(FATAL_ERROR "The library's symbols differ from ${CPACK_ZEM_DEB_SYMBOLS} (dpkg-gensymbols' diff "
      "above): a new symbol needs its line there, with the version it came in; a lost or changed one, a new SONAME.")
  endif()
  file(CHMOD ${tree}/DEBIAN/symbols PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  execute_process(COMMAND dpkg-deb --root-owner-group --build ${tree} ${package}
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${tree})
endforeach()
