// WebView2.h includes "EventToken.h"; mingw-w64 names the header eventtoken.h.
#include <eventtoken.h>
