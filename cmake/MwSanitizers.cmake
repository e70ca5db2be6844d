# Sanitizer builds: the defaults of cmake/SanitizerDefaults.cpp (which suppression files of
# third-party libraries' findings are read, cmake/sanitizers/) go into every executable of the
# build, wherever it is defined, once the whole tree is configured; so every test and benchmark
# program, and every program they start, runs with them. Nothing exported or installed carries
# them.
if(MW_ASAN OR MW_TSAN)
  add_library(mw_sanitizer_defaults OBJECT ${CMAKE_CURRENT_LIST_DIR}/SanitizerDefaults.cpp)
  # The suppression files are read from the source tree when a program starts, so a change to
  # one needs no rebuild.
  target_compile_definitions(mw_sanitizer_defaults PRIVATE
    MW_TSAN_SUPPRESSIONS="${CMAKE_CURRENT_LIST_DIR}/sanitizers/tsan.supp"
    MW_LSAN_SUPPRESSIONS="${CMAKE_CURRENT_LIST_DIR}/sanitizers/lsan.supp")

  function(mw_executables_below dir out)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    set(found "")
    foreach(t IN LISTS targets)
      get_target_property(type ${t} TYPE)
      if(type STREQUAL "EXECUTABLE")
        list(APPEND found ${t})
      endif()
    endforeach()
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(sub IN LISTS subdirs)
      mw_executables_below(${sub} below)
      list(APPEND found ${below})
    endforeach()
    set(${out} ${found} PARENT_SCOPE)
  endfunction()

  function(mw_link_sanitizer_defaults)
    mw_executables_below(${CMAKE_SOURCE_DIR} executables)
    foreach(t IN LISTS executables)
      set_property(TARGET ${t} APPEND PROPERTY LINK_LIBRARIES mw_sanitizer_defaults)
    endforeach()
  endfunction()
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL mw_link_sanitizer_defaults)
endif()
