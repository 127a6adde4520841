# Run by `cmake --install` and by cpack before the files of a component are
# installed (install(SCRIPT ...) in packaging/CMakeLists.txt).
#
# Folders are made here, open to everyone (0755), before any file goes into
# them: the install rules would otherwise create them with the installing
# user's umask, and a strict one (077) would leave the Qt module's folder and
# the menu entry's unreadable for everyone else. Only folders that do not
# exist yet are made and set; an existing folder keeps its mode.

cmake_policy(VERSION 3.25)

# The zsh completion goes where zsh looks under the prefix: Debian's zsh
# reads vendor-completions under /usr only, and site-functions elsewhere
# (/usr/local/share/zsh/site-functions); site-functions is also what other
# distributions' zsh reads under /usr, and what ~/.local users add to fpath.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(TOVIK_ZSH_FOLDER vendor-completions)
else()
  set(TOVIK_ZSH_FOLDER site-functions)
endif()

# tovik_make_folders(<folder relative to the prefix>...)
#
# Into a staging folder (DESTDIR, as cpack and package builds use), every
# folder below it belongs to the tree being built and is set, the prefix's
# own too, which cpack makes before it installs.
function(tovik_make_folders)
  set(staging "")
  if(NOT "$ENV{DESTDIR}" STREQUAL "")
    cmake_path(SET staging NORMALIZE "$ENV{DESTDIR}/")
  endif()
  foreach(folder IN LISTS ARGN)
    cmake_path(SET path NORMALIZE "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${folder}")
    set(missing)
    while(TRUE)
      if(staging)
        # Only folders below the staging folder, never it or its parents.
        string(FIND "${path}" "${staging}" at)
        if(NOT at EQUAL 0 OR path STREQUAL staging)
          break()
        endif()
      elseif(IS_DIRECTORY "${path}")
        break()
      endif()
      list(PREPEND missing "${path}")
      cmake_path(GET path PARENT_PATH parent)
      if(parent STREQUAL path)
        break()
      endif()
      set(path "${parent}")
    endwhile()
    foreach(path IN LISTS missing)
      file(MAKE_DIRECTORY "${path}")
      file(CHMOD "${path}" PERMISSIONS
        OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    endforeach()
  endforeach()
endfunction()
