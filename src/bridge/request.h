// A request as an endpoint sees it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "escpos/escpos.h"

namespace tevara::bridge {

// A request's body, read straight into the storage the endpoint reads: a
// block of the declared length, or the text of a chunked body.
class RequestBody {
 public:
  RequestBody() = default;
  // `size` bytes, not yet written.
  explicit RequestBody(std::size_t size)
      : block_(size == 0 ? nullptr : std::make_unique_for_overwrite<std::uint8_t[]>(size)),
        size_(size) {}
  explicit RequestBody(std::string text) : text_(std::move(text)), size_(text_.size()) {}

  std::uint8_t* data() {
    return block_ ? block_.get() : reinterpret_cast<std::uint8_t*>(text_.data());
  }
  std::size_t size() const { return size_; }
  std::span<const std::uint8_t> bytes() const {
    return {block_ ? block_.get() : reinterpret_cast<const std::uint8_t*>(text_.data()), size_};
  }

 private:
  std::unique_ptr<std::uint8_t[]> block_;
  std::string text_;
  std::size_t size_ = 0;
};

struct BridgeRequest {
  std::string method;                          // ASCII upper case
  std::string path;                            // the target before the first "?", not decoded
  std::map<std::string, std::string> query;    // decoded; a later name wins
  std::map<std::string, std::string> headers;  // names in ASCII lower case; a later one wins
  RequestBody body;
  // A /print whose pixels were encoded as they arrived: the receipt's
  // stream, and `body` is empty.
  std::optional<escpos::Bytes> receipt;
};

}  // namespace tevara::bridge
