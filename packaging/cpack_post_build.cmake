# Run by cpack after it has written the packages (CPACK_POST_BUILD_SCRIPTS).
#
# A .deb is an ar archive whose three members carry the modes of the
# temporary files cpack made them from, which follow the umask of whoever
# runs cpack. dpkg ignores them, but they are bytes of the package: set each
# to 100644, as dpkg-deb writes them, so that every umask gives the same
# package.
cmake_policy(VERSION 3.25)
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  file(SIZE "${package}" size)
  set(offset 8)  # after "!<arch>\n"
  while(offset LESS size)
    file(READ "${package}" header OFFSET ${offset} LIMIT 60)
    string(SUBSTRING "${header}" 48 10 memberSize)
    string(STRIP "${memberSize}" memberSize)
    if(NOT memberSize MATCHES "^[0-9]+$")
      message(FATAL_ERROR "${package}: not an ar archive at byte ${offset}")
    endif()
    math(EXPR modeAt "${offset} + 40")
    execute_process(
      COMMAND sh -c "printf '100644  ' | dd of=\"$1\" bs=1 seek=$2 conv=notrunc status=none" sh "${package}" ${modeAt}
      RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "${package}: could not set the mode of an ar member")
    endif()
    math(EXPR offset "${offset} + 60 + ${memberSize} + ${memberSize} % 2")
  endwhile()
endforeach()
