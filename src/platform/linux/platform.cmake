# Linux libraries of tevara_platform. One block per user, kept apart.

# GTK 3: the start-up dialogs (machine_checks.cpp).
pkg_check_modules(TEVARA_GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
target_link_libraries(tevara_platform PUBLIC PkgConfig::TEVARA_GTK3)

# Libraries of the Linux platform layer.
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT2GTK REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
target_link_libraries(tevara_platform PUBLIC PkgConfig::GTK3 PkgConfig::WEBKIT2GTK)
