# The Windows resources of the shell's executable: the version record, the icon
# group 32512 made from icons/icon.ico and the application manifest that
# declares the Common Controls 6.0.0.0 dependency.
#
#   include("${PROJECT_SOURCE_DIR}/src/platform/windows/resources.cmake")
#   tevara_add_windows_resources(tevara-desktop)
set(_tevara_res_dir "${CMAKE_CURRENT_LIST_DIR}/resources")

function(tevara_add_windows_resources target)
  if(NOT WIN32)
    return()
  endif()
  set(TEVARA_VERSION "${PROJECT_VERSION}")
  set(TEVARA_VERSION_COMMAS
      "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
  set(TEVARA_ICON_FILE "${PROJECT_SOURCE_DIR}/icons/icon.ico")
  set(TEVARA_MANIFEST_FILE "${_tevara_res_dir}/app.manifest")
  set(_rc "${CMAKE_BINARY_DIR}/generated/windows/tevara.rc")
  configure_file("${_tevara_res_dir}/tevara.rc.in" "${_rc}" @ONLY)
  set_source_files_properties("${_rc}" PROPERTIES OBJECT_DEPENDS
                              "${TEVARA_ICON_FILE};${TEVARA_MANIFEST_FILE}")
  target_sources(${target} PRIVATE "${_rc}")
endfunction()
