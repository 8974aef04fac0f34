# Windows system libraries of tevara_platform. One line per user, kept apart.

# The bridge token: the system's random generator.
target_link_libraries(tevara_platform PUBLIC bcrypt)

# Start-up checks, settings, single instance, window state, dialogs.
target_link_libraries(tevara_platform PUBLIC crypt32 shell32 ole32 user32 uuid)

# The update check's HTTP client (http_client.cpp).
target_link_libraries(tevara_platform PUBLIC winhttp)

# The bridge's socket options (socket_options.cpp).
target_link_libraries(tevara_platform PUBLIC ws2_32)

# ---- WebView2 (the web view of the Windows shell) ---------------------------
# The SDK comes from the NuGet package Microsoft.Web.WebView2; tools/fetch-webview2.sh
# fetches it (dotnet restore; nothing of it is committed) and prints the folder
# that tools/windows-build.sh passes here. The build takes WebView2.h from it,
# and WebView2Loader.dll is copied beside the executable, which loads it at run time.
set(TEVARA_WEBVIEW2_SDK "" CACHE PATH
    "The WebView2 SDK's native folder (include/, x64/), as tools/fetch-webview2.sh prints it")
if(NOT EXISTS "${TEVARA_WEBVIEW2_SDK}/include/WebView2.h")
  message(FATAL_ERROR "The WebView2 SDK is missing: run tools/fetch-webview2.sh and pass the "
                      "folder it prints as -DTEVARA_WEBVIEW2_SDK=... (tools/windows-build.sh does both)")
endif()
# The target compatible browser version given to the environment: the
# WebView2 109 runtime shipped for Windows 7, not the SDK's own newer target.
set(_webview2_target "109.0.1518.78")
target_include_directories(tevara_platform SYSTEM PUBLIC "${TEVARA_WEBVIEW2_SDK}/include"
                                                         "${CMAKE_CURRENT_LIST_DIR}/sdk_shim")
target_compile_definitions(tevara_platform PRIVATE
                           TEVARA_WEBVIEW2_TARGET_VERSION=L"${_webview2_target}")
target_link_libraries(tevara_platform PUBLIC ole32 oleaut32 shlwapi shell32 user32 gdi32 comdlg32 uuid)
# WebView2Loader.dll, shipped beside the executables that load it (copied by the build).
set(TEVARA_WEBVIEW2_LOADER "${TEVARA_WEBVIEW2_SDK}/x64/WebView2Loader.dll" CACHE INTERNAL
    "WebView2Loader.dll, shipped beside the executable")
# ---- end of WebView2 ----------------------------------------------------------
