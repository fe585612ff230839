# Writes CHANGELOG.md as a Debian changelog (cmake -P): each "## VERSION -
# YYYY-MM-DD" section becomes an entry of the package SOURCE_PACKAGE, each
# paragraph or list item a "*" item, signed by MAINTAINER on that day. The
# newest section must be VERSION, the project's own.
#
# cmake -DCHANGELOG=CHANGELOG.md -DOUTPUT=changelog -DSOURCE_PACKAGE=name
#       -DVERSION=x.y.z -DMAINTAINER="Name <address>" -P debian_changelog.cmake
foreach(var CHANGELOG OUTPUT SOURCE_PACKAGE VERSION MAINTAINER)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "debian_changelog.cmake: ${var} is not set")
  endif()
endforeach()

file(STRINGS ${CHANGELOG} lines ENCODING UTF-8)
set(text "")
set(entry_version "")
set(item_open FALSE)

# Ends the entry being written, with its signature line.
macro(close_entry)
  if(entry_version)
    string(APPEND text "\n\n -- ${MAINTAINER}  ${entry_date}\n")
  endif()
endmacro()

foreach(line IN LISTS lines)
  if(line MATCHES "^## ([0-9][^ ]*) - ([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$")
    close_entry()
    if(NOT entry_version AND NOT CMAKE_MATCH_1 STREQUAL VERSION)
      message(FATAL_ERROR "${CHANGELOG}: the newest version is ${CMAKE_MATCH_1}, the project's is ${VERSION}")
    endif()
    set(entry_version ${CMAKE_MATCH_1})
    # RFC 5322 date, as Debian's changelog wants it; noon UTC.
    set(day "${CMAKE_MATCH_2}-${CMAKE_MATCH_3}-${CMAKE_MATCH_4}")
    execute_process(COMMAND date -u -R -d "${day} 12:00:00 UTC" OUTPUT_VARIABLE entry_date
                    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    if(text)
      string(APPEND text "\n")
    endif()
    string(APPEND text "${SOURCE_PACKAGE} (${entry_version}) unstable; urgency=medium\n")
    set(item_open FALSE)
  elseif(line MATCHES "^## ")
    message(FATAL_ERROR "${CHANGELOG}: '${line}' is not '## VERSION - YYYY-MM-DD'")
  elseif(NOT entry_version)
    # The title above the first version.
  elseif(line STREQUAL "")
    set(item_open FALSE)
  elseif(line MATCHES "^- (.*)$")
    string(APPEND text "\n  * ${CMAKE_MATCH_1}")
    set(item_open TRUE)
  elseif(item_open)
    string(STRIP "${line}" line)
    string(APPEND text "\n    ${line}")
  else()
    string(APPEND text "\n  * ${line}")
    set(item_open TRUE)
  endif()
endforeach()
if(NOT entry_version)
  message(FATAL_ERROR "${CHANGELOG}: no '## VERSION - YYYY-MM-DD' section")
endif()
close_entry()
file(WRITE ${OUTPUT} "${text}")
