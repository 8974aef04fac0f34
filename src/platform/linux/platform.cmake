# Linux libraries of tevara_platform.

# The update check's HTTP client.
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
target_link_libraries(tevara_platform PUBLIC PkgConfig::CURL)

# The window, the web view and the start-up dialogs.
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT2GTK REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
target_link_libraries(tevara_platform PUBLIC PkgConfig::GTK3 PkgConfig::WEBKIT2GTK)

# The window icon: the PNGs of icons/, compiled into the shell as a GResource.
find_program(GLIB_COMPILE_RESOURCES glib-compile-resources REQUIRED)
set(_icons_dir "${PROJECT_SOURCE_DIR}/icons")
set(_icon_files 32x32.png 128x128.png 128x128@2x.png)
set(_icons_xml "${CMAKE_CURRENT_BINARY_DIR}/generated/icons.gresource.xml")
set(_icons_c "${CMAKE_CURRENT_BINARY_DIR}/generated/icons_resource.c")
set(_icons_entries "")
foreach(_icon ${_icon_files})
  string(APPEND _icons_entries "    <file>${_icon}</file>\n")
endforeach()
file(CONFIGURE OUTPUT "${_icons_xml}" CONTENT
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n  <gresource prefix=\"/app/tevara/desktop/icons\">\n${_icons_entries}  </gresource>\n</gresources>\n")
list(TRANSFORM _icon_files PREPEND "${_icons_dir}/" OUTPUT_VARIABLE _icon_paths)
add_custom_command(
  OUTPUT "${_icons_c}"
  COMMAND ${GLIB_COMPILE_RESOURCES} --generate-source --manual-register --c-name tevara_icons
          --sourcedir "${_icons_dir}" --target "${_icons_c}" "${_icons_xml}"
  DEPENDS "${_icons_xml}" ${_icon_paths}
  COMMENT "Compiling the window icons"
  VERBATIM)
target_sources(tevara_platform PRIVATE "${_icons_c}")
set_source_files_properties("${_icons_c}" PROPERTIES COMPILE_OPTIONS "-Wno-pedantic;-Wno-overlength-strings")

# The navigation guard: a web extension that the engine loads into its web
# processes (navigation_guard/guard.cpp), beside the executable in
# web-extensions/. It compiles the navigation rule and the URL parser of
# src/lib in itself, position-independent, and without the sanitizers even in
# a sanitizer build: the engine's processes carry no sanitizer runtime.
# Building the platform builds it.
pkg_check_modules(WEBKIT2GTK_EXTENSION REQUIRED IMPORTED_TARGET webkit2gtk-web-extension-4.1)
pkg_check_modules(GUARD_IDN2 REQUIRED IMPORTED_TARGET libidn2)
file(GLOB _guard_url_sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/src/lib/url/*.cpp")
add_library(tevara_navigation_guard MODULE "${CMAKE_CURRENT_LIST_DIR}/navigation_guard/guard.cpp"
            "${PROJECT_SOURCE_DIR}/src/lib/navigation.cpp" "${PROJECT_SOURCE_DIR}/src/lib/page_rules.cpp"
            "${PROJECT_SOURCE_DIR}/src/lib/asset_origin.cpp" "${PROJECT_SOURCE_DIR}/src/lib/page_caller.cpp"
            "${PROJECT_SOURCE_DIR}/src/lib/script_string.cpp" ${_guard_url_sources})
target_include_directories(tevara_navigation_guard PRIVATE "${PROJECT_SOURCE_DIR}/src")
target_link_libraries(tevara_navigation_guard PRIVATE PkgConfig::WEBKIT2GTK_EXTENSION
                                                      PkgConfig::GUARD_IDN2)
target_compile_options(tevara_navigation_guard PRIVATE -fno-sanitize=all)
target_link_options(tevara_navigation_guard PRIVATE -fno-sanitize=all -Wl,--no-undefined)
set_target_properties(tevara_navigation_guard PROPERTIES
  LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/web-extensions"
  CXX_VISIBILITY_PRESET hidden)
add_dependencies(tevara_platform tevara_navigation_guard)
# Installed, it lives with the package's private files; the shell finds it
# there, or in web-extensions/ beside a build folder's executable.
set(TEVARA_NAVIGATION_GUARD_INSTALL_DIR "lib/tevara-desktop/web-extensions" CACHE STRING
    "Where the navigation guard is installed, under the install prefix")
install(TARGETS tevara_navigation_guard LIBRARY DESTINATION "${TEVARA_NAVIGATION_GUARD_INSTALL_DIR}")
target_compile_definitions(tevara_platform PRIVATE
  TEVARA_NAVIGATION_GUARD_DIR="${CMAKE_INSTALL_PREFIX}/${TEVARA_NAVIGATION_GUARD_INSTALL_DIR}")
