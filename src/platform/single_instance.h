// One running instance per user session, keyed on the application identifier.
// A later start finds the running instance and hands over its working folder
// and arguments (which the running instance ignores); the running instance
// then restores and focuses its window.
//
// Backends:
//   linux/single_instance.cpp    an exclusive lock on "<identifier>.lock" and
//                                the unix socket "<identifier>.sock", both in
//                                $XDG_RUNTIME_DIR (else the fallback folder)
//   windows/single_instance.cpp  the named mutex
//                                "Local\<identifier>.single-instance" and a
//                                hidden window of the class
//                                "<identifier>.handover" (WM_COPYDATA)
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "lib/result.h"

namespace tevara::platform {

// How long a later start waits for the running instance to take its hand-over.
inline constexpr int kHandoverTimeoutMs = 10000;

class SingleInstance {
 public:
  enum class Role {
    kFirst,         // this process is the instance and takes hand-overs
    kHandedOver,    // the running instance took the hand-over: this process ends
    kNotAnswering,  // the running instance was reached but did not take the
                    // hand-over within kHandoverTimeoutMs: this process ends
    kAlone,         // another instance holds the key but cannot be reached: run on
  };

  virtual ~SingleInstance() = default;

  // Registers this process under `identifier`, or hands over to the
  // instance registered there. `fallback` is the folder for the Linux lock and
  // socket when the session has no runtime folder; Windows ignores it.
  static Result<std::unique_ptr<SingleInstance>> acquire(std::string_view identifier,
                                                         const std::filesystem::path& fallback);

  virtual Role role() const = 0;

  // A first instance: runs `callback` on the main thread's event loop for
  // every later start that hands over (GLib's default main context; on
  // Windows the thread that called `acquire`, from its message loop).
  virtual void on_handover(std::function<void()> callback) = 0;
};

}  // namespace tevara::platform
