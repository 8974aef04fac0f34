# Libraries of the Linux platform layer (included by src/platform/CMakeLists.txt).
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
target_link_libraries(tevara_platform PUBLIC PkgConfig::CURL)
