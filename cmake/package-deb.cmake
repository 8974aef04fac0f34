# The Linux package: `cpack` in the build folder makes
# tevara-desktop_<version>_amd64.deb, the release that the Linux shell's update
# check asks for under the platform key "linux-x86_64-deb".
include(GNUInstallDirs)
# A developer build (TEVARA_DEVELOPER_BUILD) is never packaged: its install
# step, which cpack runs, stops.
if(TEVARA_DEVELOPER_BUILD)
  install(CODE "message(FATAL_ERROR \"a developer build (TEVARA_DEVELOPER_BUILD=ON) is never packaged; build without it\")")
endif()
install(TARGETS tevara-desktop RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The root side of an update install, and the polkit action that pkexec asks
# the user's approval for when the shell runs it.
install(TARGETS tevara-install-update RUNTIME DESTINATION lib/tevara-desktop)
# Building the shell builds everything its package holds (the navigation
# guard comes with the platform library), so that `cpack` after a build of
# the shell alone (tools/run.sh) finds every file.
add_dependencies(tevara-desktop tevara-install-update)
install(FILES "${PROJECT_SOURCE_DIR}/packaging/linux/app.tevara.desktop.install-update.policy"
        DESTINATION ${CMAKE_INSTALL_DATADIR}/polkit-1/actions)
install(FILES "${PROJECT_SOURCE_DIR}/packaging/linux/app.tevara.desktop.desktop"
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(size 32x32 128x128)
  install(FILES "${PROJECT_SOURCE_DIR}/icons/${size}.png"
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps
          RENAME app.tevara.desktop.png)
endforeach()
install(FILES "${PROJECT_SOURCE_DIR}/icons/128x128@2x.png"
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps
        RENAME app.tevara.desktop.png)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tevara-desktop)
set(CPACK_PACKAGE_VENDOR tevara)
set(CPACK_PACKAGE_VERSION "${TEVARA_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Tevara shop and point-of-sale desktop shell")
set(CPACK_PACKAGE_CONTACT "Tevara <desktop@tevara.example>")
# The package installs where the build says its files are.
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${TEVARA_DEB_ARCHITECTURE}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# pkexec asks the user's approval when an update is installed.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "pkexec | policykit-1")
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}/package")
include(CPack)
