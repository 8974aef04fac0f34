// Places in a line, served one at a time in the order they were taken: what
// keeps the senders to one device from interleaving and from overtaking
// each other. A place is taken where the requests arrive in order (the
// bridge thread) and waited for where the work runs (a waiter thread).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>

namespace tevara {

class Turns {
 public:
  class Turn {
   public:
    Turn() = default;
    Turn(Turn&& other) noexcept : line_(other.line_), number_(other.number_) {
      other.line_ = nullptr;
    }
    Turn& operator=(Turn&&) = delete;
    // The turn is over: the next place is served (a place never waited for
    // is given up, and skipped when its time comes).
    ~Turn();

    // Blocks until every place taken before this one is over.
    void wait() const;
    bool taken() const { return line_ != nullptr; }

   private:
    friend class Turns;
    Turn(Turns* line, std::uint64_t number) : line_(line), number_(number) {}
    Turns* line_ = nullptr;
    std::uint64_t number_ = 0;
  };

  Turns() = default;
  Turns(const Turns&) = delete;
  Turns& operator=(const Turns&) = delete;

  // A place at the end of the line. The line must outlive it.
  Turn take();
  // A place only when the line is empty: none while a place is taken.
  std::optional<Turn> take_if_free();
  // Places taken and not yet over.
  std::size_t waiting() const;

 private:
  void done(std::uint64_t number);

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::uint64_t next_ = 0;
  std::uint64_t serving_ = 0;
  std::set<std::uint64_t> given_up_;
};

}  // namespace tevara
