# The two shared libraries that hold the platform and the remote-data units (see
# MwTargets.cmake), and their installation for building packages out of this tree:
#   cmake --install build --prefix <prefix>
# then, in a package's project:
#   find_package(dataport REQUIRED [COMPONENTS gui])
#   target_link_libraries(<package> PRIVATE dataport::dataport [dataport::gui])
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(MW_INCLUDE_INSTALL_DIR ${CMAKE_INSTALL_INCLUDEDIR}/mwnova)
set(MW_CONFIG_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/dataport)

# mw_shared_library(<name> LAYERS <folder>... LIBS <public dependencies>...)
function(mw_shared_library name)
  cmake_parse_arguments(L "" "" "LAYERS;LIBS" ${ARGN})
  add_library(${name} SHARED)
  foreach(folder ${L_LAYERS})
    get_filename_component(layer ${folder} NAME)
    target_link_libraries(${name} PRIVATE mw_${layer}_objects)
    string(REGEX REPLACE "/[^/]+$" "" parent "${folder}")
    if(parent STREQUAL folder)
      set(parent "")
    endif()
    install(DIRECTORY ${CMAKE_SOURCE_DIR}/${folder} DESTINATION ${MW_INCLUDE_INSTALL_DIR}/${parent}
            FILES_MATCHING PATTERN "*.h" PATTERN "tools" EXCLUDE)
  endforeach()
  target_link_libraries(${name} PUBLIC ${L_LIBS})
  target_include_directories(${name} INTERFACE $<INSTALL_INTERFACE:${MW_INCLUDE_INSTALL_DIR}>)
  target_link_options(${name} PRIVATE ${MW_NO_UNDEFINED})
  set_target_properties(${name} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${MW_BIN_DIR}
    INSTALL_RPATH "$ORIGIN")
  # A program built elsewhere against a sanitized build needs the same runtime.
  if(MW_ASAN)
    target_link_options(${name} INTERFACE -fsanitize=address,undefined)
  elseif(MW_TSAN)
    target_link_options(${name} INTERFACE -fsanitize=thread)
  endif()
  add_dependencies(mw_program_folder ${name})
endfunction()

# The layers without a GUI and the remote-data units: the runtime package "dataport".
mw_shared_library(dataport
  LAYERS platform/core platform/net platform/xml platform/db platform/sqlserver platform/win
         transport dataservice dataclient
  LIBS Threads::Threads pugixml::pugixml)

# The GUI layers on Qt 6.
mw_shared_library(mwgui
  LAYERS platform/ui platform/dbui
  LIBS dataport Qt6::Core Qt6::Gui Qt6::Widgets)
target_link_libraries(mwgui PRIVATE mw_win_gui_objects)
set_target_properties(mwgui PROPERTIES EXPORT_NAME gui)

install(TARGETS dataport EXPORT dataportTargets LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS mwgui EXPORT dataportGuiTargets LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(EXPORT dataportTargets NAMESPACE dataport:: DESTINATION ${MW_CONFIG_INSTALL_DIR})
install(EXPORT dataportGuiTargets NAMESPACE dataport:: DESTINATION ${MW_CONFIG_INSTALL_DIR})
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/dataportConfig.cmake.in
  ${CMAKE_BINARY_DIR}/dataportConfig.cmake INSTALL_DESTINATION ${MW_CONFIG_INSTALL_DIR})
install(FILES ${CMAKE_BINARY_DIR}/dataportConfig.cmake
              ${CMAKE_SOURCE_DIR}/cmake/MwResources.cmake ${CMAKE_SOURCE_DIR}/cmake/MwEmbedResources.cmake
        DESTINATION ${MW_CONFIG_INSTALL_DIR})
