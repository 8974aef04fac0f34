// Idempotency keys: the first request with a key does the work; a request
// with the same key within the key's lifetime does nothing and gets the
// first one's outcome, waiting for it while the first is still under way.
// Memory only; thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace tevara::spooler {

// A key is 1 to 64 visible ASCII characters (no space, no controls).
inline bool is_valid_key(std::string_view key) {
  if (key.empty() || key.size() > 64) return false;
  for (const char c : key) {
    if (c <= 0x20 || c >= 0x7F) return false;
  }
  return true;
}

template <class Outcome>
class KeyStore {
 public:
  using Clock = std::chrono::steady_clock;

  struct Options {
    Clock::duration lifetime = std::chrono::minutes(10);
    std::size_t capacity = 4096;  // the oldest finished keys go first past this
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
  };

  // The right to do the work for a key. Finish it with the outcome; a claim
  // dropped unfinished (the work never happened) frees the key, and those
  // waiting for it are told so.
  class Claim {
   public:
    Claim(Claim&& other) noexcept
        : store_(std::exchange(other.store_, nullptr)), key_(other.key_) {}
    Claim& operator=(Claim&&) = delete;
    ~Claim() {
      if (store_) store_->abandon(key_);
    }
    void finish(Outcome outcome) {
      if (auto* store = std::exchange(store_, nullptr)) store->settle(key_, std::move(outcome));
    }
    const std::string& key() const { return key_; }

   private:
    friend class KeyStore;
    Claim(KeyStore* store, std::string key) : store_(store), key_(std::move(key)) {}
    KeyStore* store_;
    std::string key_;
  };

  // What begin() gives: the claim (this request is the first), the first
  // request's outcome, or nothing when the first is still under way after
  // `max_wait`.
  struct Pending {};
  using Begin = std::variant<Claim, Outcome, Pending>;

  KeyStore() : KeyStore(Options{}) {}
  explicit KeyStore(Options options) : options_(std::move(options)) {}
  KeyStore(const KeyStore&) = delete;
  KeyStore& operator=(const KeyStore&) = delete;

  Begin begin(const std::string& key, Clock::duration max_wait) {
    std::unique_lock lock(mutex_);
    expire(options_.now());
    const auto wait_until = std::chrono::steady_clock::now() + max_wait;
    for (;;) {
      auto found = entries_.find(key);
      if (found == entries_.end()) {
        entries_.emplace(key, Entry{options_.now(), std::nullopt});
        return Claim(this, key);
      }
      if (found->second.outcome) return *found->second.outcome;
      if (changed_.wait_until(lock, wait_until) == std::cv_status::timeout) {
        found = entries_.find(key);
        if (found != entries_.end() && found->second.outcome) return *found->second.outcome;
        if (found != entries_.end()) return Pending{};
        // Freed at the last moment: this request may do the work.
      }
    }
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }

 private:
  struct Entry {
    Clock::time_point since;
    std::optional<Outcome> outcome;
  };

  void settle(const std::string& key, Outcome outcome) {
    {
      std::lock_guard lock(mutex_);
      auto found = entries_.find(key);
      if (found == entries_.end()) return;
      found->second.outcome = std::move(outcome);
    }
    changed_.notify_all();
  }

  void abandon(const std::string& key) {
    {
      std::lock_guard lock(mutex_);
      auto found = entries_.find(key);
      if (found != entries_.end() && !found->second.outcome) entries_.erase(found);
    }
    changed_.notify_all();
  }

  // A key lives from its first request on. Forgets finished keys older than the lifetime, and the
  // oldest finished ones past the capacity. Keys still under way stay.
  void expire(Clock::time_point now) {
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (it->second.outcome && now - it->second.since >= options_.lifetime)
        it = entries_.erase(it);
      else
        ++it;
    }
    while (entries_.size() >= options_.capacity) {
      auto oldest = entries_.end();
      for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->second.outcome &&
            (oldest == entries_.end() || it->second.since < oldest->second.since))
          oldest = it;
      }
      if (oldest == entries_.end()) break;
      entries_.erase(oldest);
    }
  }

  Options options_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, Entry> entries_;
};

}  // namespace tevara::spooler
