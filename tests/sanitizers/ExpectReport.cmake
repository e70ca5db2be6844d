# Runs PROGRAM and passes only when it fails and its output holds the sanitizer report EXPECT
# ("WARNING: <EXPECT>") with each function of FRAMES in its stacks: a report that is left out
# makes the program end well, and a report of something else names none of FRAMES.
# The report is read from the program's standard error, not the build's report folder, which
# must stay empty.
execute_process(COMMAND ${CMAKE_COMMAND} -E env TSAN_OPTIONS=log_path=stderr ASAN_OPTIONS=log_path=stderr ${PROGRAM}
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
message("${out}")
if(result EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} ended well: the sanitizer reported nothing")
endif()
string(FIND "${out}" "WARNING: ${EXPECT}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${PROGRAM} ended with ${result} but without \"WARNING: ${EXPECT}\"")
endif()
foreach(frame IN LISTS FRAMES)
  string(FIND "${out}" "${frame}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the report does not name ${frame}")
  endif()
endforeach()
