# Run by CPack after it made the Debian packages (CPACK_POST_BUILD_SCRIPTS).
# For a library below /usr/lib CPack writes a postinst and a postrm that run
# ldconfig, and offers no way not to; the runtime package's ldconfig trigger
# does that work, so the scripts are taken out again (lintian:
# maintscript-calls-ldconfig). dpkg-deb takes its times from
# SOURCE_DATE_EPOCH when it is set, as CPack does.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name ${package} NAME)
  if(NOT name MATCHES "^${CPACK_DEBIAN_RUNTIME_PACKAGE_NAME}_.*\\.deb$")
    continue()
  endif()
  set(tree ${package}.tree)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND dpkg-deb --raw-extract ${package} ${tree} COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE ${tree}/DEBIAN/postinst ${tree}/DEBIAN/postrm)
  execute_process(COMMAND dpkg-deb --root-owner-group --build ${tree} ${package}
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${tree})
endforeach()
