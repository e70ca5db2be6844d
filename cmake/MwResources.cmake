# mw_add_resources(<target> <TYPE> <NAME> <FILE> [<TYPE> <NAME> <FILE> ...])
#
# Compiles files into <target> (a program, a package or a library) as its resources, found at
# run time through platform/win/Resources.h by type and name: TResourceStream, the pictures,
# icons and cursors of the GUI layer. TYPE is BITMAP (.bmp or another picture file), ICON
# (.ico), CURSOR (.cur, with its hot spot), RCDATA or any name of one's own ("BMP"); NAME is a
# name ("DOWNCUREH") or an integer id ("5052"); both are matched without regard to case.
# Relative FILEs are taken from the current source folder; generated files may be named when
# a rule of this folder makes them.
#
# Resources of a static library are compiled into each program or library that links it,
# which is where that code's resources belong.
set(MW_RESOURCES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/MwEmbedResources.cmake)

function(mw_add_resources target)
  list(LENGTH ARGN count)
  math(EXPR rest "${count} % 3")
  if(count EQUAL 0 OR NOT rest EQUAL 0)
    message(FATAL_ERROR "mw_add_resources(${target}): give TYPE NAME FILE triples")
  endif()

  # One generated source per call; its symbols are named after the target and the call.
  get_property(calls TARGET ${target} PROPERTY MW_RESOURCE_CALLS)
  if(NOT calls)
    set(calls 0)
  endif()
  math(EXPR next "${calls} + 1")
  set_property(TARGET ${target} PROPERTY MW_RESOURCE_CALLS ${next})
  string(MAKE_C_IDENTIFIER "${target}_${calls}" id)
  set(manifest ${CMAKE_CURRENT_BINARY_DIR}/${id}.resources)
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${id}_resources.cpp)

  set(lines "")
  set(files "")
  math(EXPR last "${count} - 1")
  foreach(i RANGE 0 ${last} 3)
    math(EXPR n "${i} + 1")
    math(EXPR f "${i} + 2")
    list(GET ARGN ${i} type)
    list(GET ARGN ${n} name)
    list(GET ARGN ${f} file)
    if(NOT type MATCHES "^[A-Za-z0-9_]+$" OR NOT name MATCHES "^[A-Za-z0-9_.-]+$")
      message(FATAL_ERROR "mw_add_resources(${target}): bad type or name '${type}' '${name}'")
    endif()
    get_filename_component(file ${file} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    string(APPEND lines "${type}|${name}|${file}\n")
    list(APPEND files ${file})
  endforeach()
  file(CONFIGURE OUTPUT ${manifest} CONTENT "${lines}")

  add_custom_command(
    OUTPUT ${source}
    COMMAND ${CMAKE_COMMAND} -DMANIFEST=${manifest} -DOUTPUT=${source} -DID=${id} -P ${MW_RESOURCES_SCRIPT}
    DEPENDS ${manifest} ${files} ${MW_RESOURCES_SCRIPT}
    COMMENT "Embedding the resources of ${target}"
    VERBATIM)

  get_target_property(kind ${target} TYPE)
  if(kind STREQUAL "STATIC_LIBRARY")
    target_sources(${target} INTERFACE ${source})
    # The rule that writes the source lives in this folder; the programs that compile it may
    # lie in others, so the library makes it before anything that links it is built.
    add_custom_target(${id}_resources DEPENDS ${source})
    add_dependencies(${target} ${id}_resources)
  else()
    target_sources(${target} PRIVATE ${source})
  endif()
endfunction()
