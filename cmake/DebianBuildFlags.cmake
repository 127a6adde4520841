# The compiler and linker flags of a Debian package build, as dpkg-buildflags
# gives them with every hardening feature on: the stack protector, fortified
# C library calls, format-string checks, a read-only relocation table bound at
# start (relro and now). The build type still chooses the optimisation level
# and the debug information, so -O and -g are left out; fortification needs an
# optimised build, so a Debug build leaves it out too.
#
# Besides these, every build maps its source and build folders to "." in file
# names and debug information and leaves the compiler's name out of the
# objects (.comment), so that two builds of one commit in different folders
# give the same bytes.

set(TOVIK_DPKG_MAINT_OPTIONS "hardening=+all"
  CACHE STRING "DEB_BUILD_MAINT_OPTIONS for dpkg-buildflags")

function(tovik_dpkg_flags variable kind)
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env "DEB_BUILD_MAINT_OPTIONS=${TOVIK_DPKG_MAINT_OPTIONS}"
            "${TOVIK_DPKG_BUILDFLAGS}" --get "${kind}"
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  list(FILTER flags EXCLUDE REGEX "^-O|^-g|^-f(file|debug|macro)-prefix-map=")
  set(${variable} "${flags}" PARENT_SCOPE)
endfunction()

if(TOVIK_HARDENING)
  find_program(TOVIK_DPKG_BUILDFLAGS dpkg-buildflags)
  if(TOVIK_DPKG_BUILDFLAGS)
    tovik_dpkg_flags(cppFlags CPPFLAGS)
    tovik_dpkg_flags(cxxFlags CXXFLAGS)
    tovik_dpkg_flags(cFlags CFLAGS)
    tovik_dpkg_flags(ldFlags LDFLAGS)
    set(optimised "$<NOT:$<CONFIG:Debug>>")
    foreach(flag IN LISTS cppFlags)
      if(flag MATCHES "^-D_FORTIFY_SOURCE")
        add_compile_options("$<${optimised}:${flag}>")
      else()
        add_compile_options("${flag}")
      endif()
    endforeach()
    foreach(flag IN LISTS cxxFlags)
      add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:${flag}>")
    endforeach()
    foreach(flag IN LISTS cFlags)
      add_compile_options("$<$<COMPILE_LANGUAGE:C>:${flag}>")
    endforeach()
    foreach(flag IN LISTS ldFlags)
      add_link_options("${flag}")
    endforeach()
    message(STATUS "Hardening flags from dpkg-buildflags: ${cppFlags} ${cxxFlags} ${ldFlags}")
  else()
    message(STATUS "dpkg-buildflags not found: built without Debian's hardening flags")
  endif()
endif()

add_compile_options(
  "-ffile-prefix-map=${PROJECT_SOURCE_DIR}=."
  "-ffile-prefix-map=${PROJECT_BINARY_DIR}=."
  -fno-ident)
