// The WebView2 SDK's interface header, with what mingw-w64 needs around it.
//
// WebView2.h comes from the NuGet package Microsoft.Web.WebView2 (fetched by
// tools/fetch-webview2.sh; its include folder is a system include of the
// Windows build). WebView2EnvironmentOptions.h is not used: it needs
// Microsoft's WRL implementation classes, which mingw-w64 does not have;
// webview_com.h implements the options object instead.
#pragma once

#include <windows.h>
// WIN32_LEAN_AND_MEAN leaves these out of windows.h; WebView2.h needs them.
#include <objbase.h>
#include <oleauto.h>

#include "WebView2.h"
