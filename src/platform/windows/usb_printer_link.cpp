// A USB printer on Windows is a queue of the spooler: Windows gives no
// program the printer's own device, so a USB address answers that.
#include "platform/links.h"

namespace tevara::platform {

Result<std::unique_ptr<DeviceLink>> open_usb_printer_link(const UsbPrinterAddress&) {
  return fail(
      Code::device_unavailable,
      "this system reaches USB printers through the spooler: add the printer to Windows and "
      "name its queue");
}

}  // namespace tevara::platform
