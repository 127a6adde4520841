# tovik_add_module(<folder> SOURCES <files>... [DEPENDS <folders>...]
#                  [LINK <libraries>...] [PUBLIC_LINK <libraries>...] [QT])
#
# One static library, tovik_<folder>, per folder under src/. Headers are
# included as "<folder>/<name>.h". A library sees only its own folder and the
# folders it depends on (directly or through them): the compiler's include
# path is a folder of links made for this library alone, so including a
# header from a folder that is not a dependency fails to build instead of
# compiling by accident. Dependencies are linked privately.
#
# QT turns on the meta-object compiler for the library.
function(tovik_add_module folder)
  cmake_parse_arguments(MODULE "QT" "" "SOURCES;DEPENDS;LINK;PUBLIC_LINK" ${ARGN})
  set(target tovik_${folder})
  if(MODULE_SOURCES)
    add_library(${target} STATIC ${MODULE_SOURCES})
    set(scope PRIVATE)
  else()
    add_library(${target} INTERFACE)
    set(scope INTERFACE)
  endif()

  set(visible ${folder})
  foreach(dependency IN LISTS MODULE_DEPENDS)
    if(NOT TARGET tovik_${dependency})
      message(FATAL_ERROR "${folder} depends on ${dependency}, which is not defined yet")
    endif()
    get_target_property(seen tovik_${dependency} TOVIK_VISIBLE_FOLDERS)
    list(APPEND visible ${seen})
  endforeach()
  list(REMOVE_DUPLICATES visible)
  set_property(TARGET ${target} PROPERTY TOVIK_VISIBLE_FOLDERS "${visible}")

  set(includeRoot ${CMAKE_BINARY_DIR}/include/${folder})
  file(REMOVE_RECURSE ${includeRoot})
  file(MAKE_DIRECTORY ${includeRoot})
  foreach(seenFolder IN LISTS visible)
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${seenFolder} ${includeRoot}/${seenFolder} SYMBOLIC)
  endforeach()
  target_include_directories(${target} ${scope} ${includeRoot})

  foreach(dependency IN LISTS MODULE_DEPENDS)
    target_link_libraries(${target} ${scope} tovik_${dependency})
  endforeach()
  if(MODULE_LINK)
    target_link_libraries(${target} ${scope} ${MODULE_LINK})
  endif()
  if(MODULE_PUBLIC_LINK)
    if(MODULE_SOURCES)
      target_link_libraries(${target} PUBLIC ${MODULE_PUBLIC_LINK})
    else()
      target_link_libraries(${target} INTERFACE ${MODULE_PUBLIC_LINK})
    endif()
  endif()
  if(MODULE_QT)
    set_target_properties(${target} PROPERTIES AUTOMOC ON)
  endif()
endfunction()

# The platform's file of a pair such as name_linux.cpp / name_mac.cpp.
function(tovik_platform_source out base)
  if(APPLE)
    set(${out} ${base}_mac.cpp PARENT_SCOPE)
  else()
    set(${out} ${base}_linux.cpp PARENT_SCOPE)
  endif()
endfunction()
