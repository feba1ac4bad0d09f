# Run by cpack after it installed the components into its staging directory:
# Debian packages carry their man pages compressed with gzip -9n.
file(GLOB_RECURSE files "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(page IN LISTS files)
  if(page MATCHES "/share/man/man[^/]*/[^/]+$" AND NOT page MATCHES "\\.gz$")
    execute_process(COMMAND gzip -9nf "${page}" RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "gzip -9n ${page} failed (${result}): is gzip installed?")
    endif()
  endif()
endforeach()
