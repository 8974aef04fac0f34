# Libraries of the Linux platform layer (included by src/platform/CMakeLists.txt).
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
target_link_libraries(tevara_platform PUBLIC PkgConfig::CURL)

# GTK 3: the start-up dialogs (machine_checks.cpp).
pkg_check_modules(TEVARA_GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
target_link_libraries(tevara_platform PUBLIC PkgConfig::TEVARA_GTK3)
