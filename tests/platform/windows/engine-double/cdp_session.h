// A DevTools protocol connection to a browser: one WebSocket, run on a
// worker thread of its own, with every message handed to the thread that
// opened it through that thread's message loop (as the real runtime raises
// its events on the thread that created the environment).
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace tevara_cdp {

class Session {
 public:
  struct Callbacks {
    std::function<void(bool ok, const std::string& error)> opened;
    std::function<void(const std::string& text)> message;
    std::function<void(const std::string& why)> closed;
  };
  // Connects to ws://host:port/path. The callbacks run on the calling
  // thread, from its message loop; the calling thread must pump messages.
  static std::shared_ptr<Session> open(const std::string& url, Callbacks callbacks);
  virtual ~Session() = default;
  // Sends one text message; may be called from the opening thread at any
  // time, messages sent before the connection is open wait for it.
  virtual void send(std::string text) = 0;
};

}  // namespace tevara_cdp
