#include "lib/turns.h"

namespace tevara {

Turns::Turn::~Turn() {
  if (line_) line_->done(number_);
}

void Turns::Turn::wait() const {
  if (!line_) return;
  std::unique_lock lock(line_->mutex_);
  line_->changed_.wait(lock, [this] { return line_->serving_ == number_; });
}

Turns::Turn Turns::take() {
  const std::lock_guard lock(mutex_);
  return Turn(this, next_++);
}

std::optional<Turns::Turn> Turns::take_if_free() {
  const std::lock_guard lock(mutex_);
  if (serving_ != next_) return std::nullopt;
  return Turn(this, next_++);
}

std::size_t Turns::waiting() const {
  const std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(next_ - serving_);
}

void Turns::done(std::uint64_t number) {
  {
    const std::lock_guard lock(mutex_);
    if (number != serving_) {
      given_up_.insert(number);
      return;
    }
    ++serving_;
    while (given_up_.erase(serving_) > 0) ++serving_;
  }
  changed_.notify_all();
}

}  // namespace tevara
