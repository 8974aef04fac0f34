# Windows system libraries of tevara_platform. One line per user, kept apart.

# The bridge token: the system's random generator.
target_link_libraries(tevara_platform PUBLIC bcrypt)

# Start-up checks, settings, single instance, window state, dialogs.
target_link_libraries(tevara_platform PUBLIC crypt32 shell32 ole32 user32 uuid)

# The update check's HTTP client (http_client.cpp).
target_link_libraries(tevara_platform PUBLIC winhttp)

# ---- WebView2 (the web view of the Windows shell) ---------------------------
# The SDK comes from the NuGet package Microsoft.Web.WebView2, fetched into
# build/webview2-sdk by tools/fetch-webview2.sh (dotnet restore; nothing of it
# is committed). The build takes WebView2.h from it, and WebView2Loader.dll is
# copied beside the executable; the shell loads it at run time.
execute_process(
  COMMAND bash "${PROJECT_SOURCE_DIR}/tools/fetch-webview2.sh"
  OUTPUT_VARIABLE TEVARA_WEBVIEW2_SDK OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE _webview2_fetch)
if(NOT _webview2_fetch EQUAL 0 OR NOT EXISTS "${TEVARA_WEBVIEW2_SDK}/include/WebView2.h")
  message(FATAL_ERROR "The WebView2 SDK is missing: run tools/fetch-webview2.sh")
endif()
# The target compatible browser version given to the environment: the
# WebView2 109 runtime shipped for Windows 7, not the SDK's own newer target
# (a runtime older than the target is refused by the loader).
set(_webview2_target "109.0.1518.78")
# WebView2.h includes "EventToken.h"; mingw-w64 names it eventtoken.h.
set(_webview2_shim "${CMAKE_BINARY_DIR}/webview2-shim")
file(WRITE "${_webview2_shim}/EventToken.h.new" "#include <eventtoken.h>\n")
file(COPY_FILE "${_webview2_shim}/EventToken.h.new" "${_webview2_shim}/EventToken.h" ONLY_IF_DIFFERENT)
target_include_directories(tevara_platform SYSTEM PUBLIC "${TEVARA_WEBVIEW2_SDK}/include"
                                                         "${_webview2_shim}")
target_compile_definitions(tevara_platform PRIVATE
                           TEVARA_WEBVIEW2_TARGET_VERSION=L"${_webview2_target}")
target_link_libraries(tevara_platform PUBLIC ole32 oleaut32 shlwapi shell32 user32 gdi32 uuid)
set(TEVARA_WEBVIEW2_LOADER "${TEVARA_WEBVIEW2_SDK}/x64/WebView2Loader.dll" CACHE INTERNAL
    "WebView2Loader.dll, shipped beside the executable")
file(COPY "${TEVARA_WEBVIEW2_LOADER}" DESTINATION "${CMAKE_BINARY_DIR}")
# ---- end of WebView2 ----------------------------------------------------------
