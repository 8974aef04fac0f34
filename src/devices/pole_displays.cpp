#include "devices/pole_displays.h"

#include "platform/device_link.h"

namespace tevara::devices {
namespace {

// A failure's reason in the words of whoever failed ("no such port"), or
// the sentence of its code when it gave none.
std::string reason_of(const Error& error) {
  if (!error.detail.empty()) return error.detail;
  return std::string(row_of(error.code).sentence);
}

}  // namespace

PoleSender send_over_link(DeviceAddress address, PoleLinkTimes times) {
  return [address = std::move(address), times](std::span<const std::uint8_t> bytes) -> Status {
    using platform::LinkClock;
    Result<std::unique_ptr<platform::DeviceLink>> link =
        platform::open_device_link(address, LinkClock::now() + times.open);
    if (!link) return link.error();
    const auto write_time = times.write + times.per_byte * bytes.size();
    Status written = (*link)->write(bytes, LinkClock::now() + write_time);
    (*link)->close();
    return written;
  };
}

PoleDisplays::PoleDisplays(std::vector<ShopDisplay> displays, std::string unreadable)
    : displays_(std::move(displays)), unreadable_(std::move(unreadable)) {
  for (std::size_t i = 0; i < displays_.size(); ++i) lines_.push_back(std::make_unique<Turns>());
}

Result<PoleDisplays::Order> PoleDisplays::order(std::optional<std::string_view> name,
                                                std::span<const std::string> lines) {
  std::size_t at = 0;
  while (at < displays_.size() && name && displays_[at].name != *name) ++at;
  if (at == displays_.size()) {
    if (!unreadable_.empty()) return fail(Code::display_unavailable, unreadable_);
    return fail(Code::no_such_display);
  }
  const ShopDisplay& display = displays_[at];
  if (!display.display) return fail(Code::display_unavailable, display.unusable);
  Result<std::vector<std::uint8_t>> bytes = display.display->frame(lines);
  if (!bytes && bytes.code() == Code::text_not_displayable) {
    // Which line: the first that its display cannot show on its own.
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (!display.display->frame(lines.subspan(i, 1)))
        return fail(Code::text_not_displayable, std::to_string(i + 1));
  }
  if (!bytes) return bytes.error();
  return Order(&display, std::move(*bytes), lines_[at]->take());
}

Status PoleDisplays::send(Order order) {
  order.turn_.wait();
  Status sent = order.display_->send(order.bytes_);
  if (!sent) return fail(Code::display_unavailable, reason_of(sent.error()));
  return {};
}

}  // namespace tevara::devices
