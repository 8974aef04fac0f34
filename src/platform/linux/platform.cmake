# Linux libraries of tevara_platform.

# The update check's HTTP client.
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
target_link_libraries(tevara_platform PUBLIC PkgConfig::CURL)

# The window, the web view and the start-up dialogs.
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT2GTK REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
target_link_libraries(tevara_platform PUBLIC PkgConfig::GTK3 PkgConfig::WEBKIT2GTK)
