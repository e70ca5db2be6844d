# Installs a build of this tree into a fresh prefix, builds the project in this folder
# against it and runs its program.
#   cmake -DBUILD_DIR=<build> -DWORK_DIR=<scratch> -DCXX=<compiler> [-DLAUNCHER=<ccache>]
#         -P InstallAndBuild.cmake
# Each run in a folder of its own under WORK_DIR, made at once by mktemp, so that runs side by
# side never install over or build in one another's; gone again when the run succeeds.
file(MAKE_DIRECTORY ${WORK_DIR})
execute_process(COMMAND mktemp -d ${WORK_DIR}/run-XXXXXX RESULT_VARIABLE made OUTPUT_VARIABLE scratch
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT made EQUAL 0)
  message(FATAL_ERROR "No scratch folder under ${WORK_DIR}")
endif()
set(prefix ${scratch}/prefix)
set(build ${scratch}/build)

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed (${result}):\n${output}")
  endif()
endfunction()

run("Installing" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
run("Configuring" ${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR} -B ${build} -G Ninja
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_CXX_COMPILER_LAUNCHER=${LAUNCHER})
run("Building" ${CMAKE_COMMAND} --build ${build})
run("Running the program" ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0 ${build}/host)
file(REMOVE_RECURSE ${scratch})
