# How the suite's binaries are laid out.
#
# One copy of the platform per process: the code of the layers lives in OBJECT libraries
# (mw_<layer>_objects) that are linked into exactly one shared library each:
#   dataport  the layers without a GUI (platform/core, net, xml, db, sqlserver, win), the
#             transport, the data service and the client components;
#   mwgui     the GUI layers (platform/win's message window, platform/ui, platform/dbui),
#             linking dataport and Qt.
# Everything else links the layer names (mw_core, mw_ui, ...), which are interface targets
# onto those two libraries, so that a program and every package it loads share one instance
# of every platform global.
#
# The program folder of the build is ${MW_BIN_DIR} (build/bin): the programs, the two shared
# libraries, the packages under their file names, Template/ and the picture pack.

set(MW_BIN_DIR ${CMAKE_BINARY_DIR}/bin CACHE INTERNAL "The program folder of the build")
file(MAKE_DIRECTORY ${MW_BIN_DIR})

# Shared objects resolve every symbol when they are linked; not under clang's sanitizers,
# whose runtime only the program carries.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND (MW_ASAN OR MW_TSAN OR MW_FUZZ))
  set(MW_NO_UNDEFINED "")
else()
  set(MW_NO_UNDEFINED -Wl,--no-undefined)
endif()

# What a program needs beside it in the program folder; mw_package and the data steps
# (templates, pictures) add to it, every mw_program depends on it.
add_custom_target(mw_program_folder ALL)

# mw_link_target(<name> <shared library>): <name> is what other targets link to use a layer.
function(mw_link_target name library)
  add_library(${name} INTERFACE)
  target_link_libraries(${name} INTERFACE ${library})
endfunction()

# mw_program(<target>): a program of the suite, built into the program folder.
function(mw_program target)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${MW_BIN_DIR})
  add_dependencies(${target} mw_program_folder)
endfunction()

# mw_package(<target> FILENAME <name> [FOLDER <folder>]): a runtime package or outside
# library that programs load by name ("QB_Public.bpl", "Sealkit.dll"), built as the file the
# module loader looks for ("libQB_Public.so") into the program folder, or into FOLDER (test
# packages go next to their test program). Its undefined symbols are errors at link time.
function(mw_package target)
  cmake_parse_arguments(P "" "FILENAME;FOLDER" "" ${ARGN})
  if(NOT P_FILENAME)
    message(FATAL_ERROR "mw_package(${target}) needs FILENAME")
  endif()
  # The loader's mapping: "Foo.dll", "Foo.bpl" and "Foo" are "libFoo.so".
  string(REGEX REPLACE "\\.([dD][lL][lL]|[bB][pP][lL])$" "" base ${P_FILENAME})
  if(NOT P_FOLDER)
    set(P_FOLDER ${MW_BIN_DIR})
    add_dependencies(mw_program_folder ${target})
  endif()
  set_target_properties(${target} PROPERTIES
    PREFIX "lib" OUTPUT_NAME ${base} SUFFIX ".so"
    LIBRARY_OUTPUT_DIRECTORY ${P_FOLDER})
  target_link_options(${target} PRIVATE ${MW_NO_UNDEFINED})
endfunction()
