# Sanitizer builds: the defaults of cmake/SanitizerDefaults.cpp (which suppression files of
# third-party libraries' findings are read, cmake/sanitizers/) go into every executable of the
# build, wherever it is defined, once the whole tree is configured; so every test and benchmark
# program, and every program they start, runs with them. Nothing exported or installed carries
# them.
if(MW_ASAN OR MW_TSAN)
  add_library(mw_sanitizer_defaults OBJECT ${CMAKE_CURRENT_LIST_DIR}/SanitizerDefaults.cpp)
  # Every report, of whichever process, is written to a file of this build's report folder
  # (report.<pid>) rather than to the process's standard error, where a report of a program a
  # test started would pass unseen. ctest empties the folder before it runs tests and fails
  # once they have run when any file is there, listing them (CTestCustom.cmake of the build).
  set(MW_SANITIZER_REPORT_DIR ${CMAKE_BINARY_DIR}/sanitizer-reports)
  file(MAKE_DIRECTORY ${MW_SANITIZER_REPORT_DIR})
  # The suppression files are read from the source tree when a program starts, so a change to
  # one needs no rebuild.
  target_compile_definitions(mw_sanitizer_defaults PRIVATE
    MW_TSAN_SUPPRESSIONS="${CMAKE_CURRENT_LIST_DIR}/sanitizers/tsan.supp"
    MW_LSAN_SUPPRESSIONS="${CMAKE_CURRENT_LIST_DIR}/sanitizers/lsan.supp"
    MW_SANITIZER_LOG_PATH="${MW_SANITIZER_REPORT_DIR}/report")
  set(script ${CMAKE_CURRENT_LIST_DIR}/SanitizerReports.cmake)
  file(WRITE ${CMAKE_BINARY_DIR}/CTestCustom.cmake
       "set(CTEST_CUSTOM_PRE_TEST \"${CMAKE_COMMAND} -DDIR=${MW_SANITIZER_REPORT_DIR} -DCLEAR=ON -P ${script}\")\n"
       "set(CTEST_CUSTOM_POST_TEST \"${CMAKE_COMMAND} -DDIR=${MW_SANITIZER_REPORT_DIR} -P ${script}\")\n")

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
