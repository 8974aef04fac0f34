/*
 * Converts and frees text that COM allocated, and pairs CoInitializeEx with CoUninitialize over an
 * object's life.
 */
#include "platform/windows/com.h"

#include "platform/windows/text.h"

namespace tevara::platform::windows {

std::string take_co_task_text(LPWSTR text) {
  if (!text) return {};
  std::string out = narrow(text);
  CoTaskMemFree(text);
  return out;
}

ComApartment::ComApartment(DWORD extra_flags)
    : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | extra_flags)) {}

ComApartment::~ComApartment() {
  // S_FALSE counts as success and needs its own CoUninitialize; RPC_E_CHANGED_MODE must not be
  // balanced.
  if (SUCCEEDED(result_)) CoUninitialize();
}

}  // namespace tevara::platform::windows
