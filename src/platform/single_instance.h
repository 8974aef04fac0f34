// One running instance per user session, keyed on the application identifier.
//
// Linux: the first instance holds an exclusive lock on "<identifier>.lock" and
// listens on the unix socket "<identifier>.sock", both in $XDG_RUNTIME_DIR
// (else in the given fallback folder). A later start that finds the lock held
// connects to the socket, sends its working folder and arguments, waits at
// most 10 s for the answer and ends, answered or not; when nothing listens it
// runs on as a full instance without a hand-over socket of its own.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "lib/result.h"

namespace tevara::platform {

class SingleInstance {
 public:
  enum class Role {
    kFirst,       // this process is the instance and takes hand-overs
    kHandedOver,  // another instance took over; this process should end
    kAlone        // another instance holds the key but cannot be reached
  };

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  static Result<std::unique_ptr<SingleInstance>> acquire(std::string_view identifier,
                                                         const std::filesystem::path& fallback);

  Role role() const { return role_; }
  // The listening socket of a first instance (readable when a hand-over
  // waits), else -1.
  int handover_fd() const { return listen_fd_; }
  // Takes one waiting hand-over: reads it, answers, and returns true.
  bool take_handover();

 private:
  SingleInstance() = default;
  Role role_ = Role::kAlone;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  std::filesystem::path socket_path_;
};

}  // namespace tevara::platform
