// The per-run bridge token and the origin of the chosen server, under one lock.
// Shared by the bridge thread, the navigation policy and the start commands;
// the lock is held only for a copy or a replace.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace tevara {

class AccessState {
 public:
  struct Snapshot {
    std::string token;
    std::optional<std::string> allowed_origin;
  };

  AccessState(std::string token, std::optional<std::string> allowed_origin)
      : token_(std::move(token)), allowed_origin_(std::move(allowed_origin)) {}

  Snapshot snapshot() const {
    std::lock_guard lock(mutex_);
    return {token_, allowed_origin_};
  }

  std::optional<std::string> allowed_origin() const {
    std::lock_guard lock(mutex_);
    return allowed_origin_;
  }

  void set_allowed_origin(std::optional<std::string> origin) {
    std::lock_guard lock(mutex_);
    allowed_origin_ = std::move(origin);
  }

 private:
  mutable std::mutex mutex_;
  const std::string token_;
  std::optional<std::string> allowed_origin_;
};

}  // namespace tevara
