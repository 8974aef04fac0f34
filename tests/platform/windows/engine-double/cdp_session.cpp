// The DevTools WebSocket of the engine mode (see cdp_session.h): Boost.Beast
// on an io_context of its own thread; received messages are queued and the
// opening thread's hidden window is told with a posted message.
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
// clang-format off
#include <windows.h>
// clang-format on

#include <deque>
#include <mutex>
#include <thread>

#include "cdp_session.h"

namespace tevara_cdp {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

constexpr UINT kDelivered = WM_APP + 9;
constexpr wchar_t kWindowClass[] = L"TevaraEngineDevTools";

class Connection final : public Session, public std::enable_shared_from_this<Connection> {
 public:
  Connection(std::string url, Callbacks callbacks)
      : url_(std::move(url)), callbacks_(std::move(callbacks)) {}

  void start() {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = &Connection::proc;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = kWindowClass;
    RegisterClassW(&window_class);
    window_ = CreateWindowW(kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                            window_class.hInstance, nullptr);
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    // The connection lives as long as the process: the worker is never joined.
    self_ = shared_from_this();
    std::thread([this] { run(); }).detach();
  }

  void send(std::string text) override {
    net::post(io_, [this, text = std::move(text)]() mutable {
      outbox_.push_back(std::move(text));
      if (open_ && !writing_) write_next();
    });
  }

 private:
  enum class Kind { kOpened, kFailed, kMessage, kClosed };
  struct Item {
    Kind kind;
    std::string text;
  };

  void run() {
    try {
      // ws://host:port/path
      std::string rest = url_.substr(url_.find("://") + 3);
      const std::size_t slash = rest.find('/');
      const std::string authority = rest.substr(0, slash);
      const std::string target = slash == std::string::npos ? "/" : rest.substr(slash);
      const std::size_t colon = authority.rfind(':');
      const std::string host = authority.substr(0, colon);
      const std::string port = colon == std::string::npos ? "80" : authority.substr(colon + 1);
      net::ip::tcp::resolver resolver(io_);
      beast::get_lowest_layer(ws_).connect(resolver.resolve(host, port));
      beast::get_lowest_layer(ws_).socket().set_option(net::ip::tcp::no_delay(true));
      ws_.read_message_max(256u << 20);
      ws_.handshake(authority, target);
    } catch (const std::exception& error) {
      deliver({Kind::kFailed, error.what()});
      return;
    }
    deliver({Kind::kOpened, {}});
    net::post(io_, [this] {
      open_ = true;
      if (!outbox_.empty()) write_next();
      read_next();
    });
    io_.run();
  }

  void read_next() {
    ws_.async_read(buffer_, [this](beast::error_code error, std::size_t) {
      if (error) {
        deliver({Kind::kClosed, error.message()});
        return;
      }
      deliver({Kind::kMessage, beast::buffers_to_string(buffer_.data())});
      buffer_.consume(buffer_.size());
      read_next();
    });
  }

  void write_next() {
    writing_ = true;
    ws_.text(true);
    ws_.async_write(net::buffer(outbox_.front()), [this](beast::error_code error, std::size_t) {
      outbox_.pop_front();
      writing_ = false;
      if (error) {
        deliver({Kind::kClosed, error.message()});
        return;
      }
      if (!outbox_.empty()) write_next();
    });
  }

  // On the worker: queue the item and wake the opening thread.
  void deliver(Item item) {
    {
      std::lock_guard lock(mutex_);
      inbox_.push_back(std::move(item));
    }
    PostMessageW(window_, kDelivered, 0, 0);
  }

  // On the opening thread.
  void drain() {
    std::deque<Item> items;
    {
      std::lock_guard lock(mutex_);
      items.swap(inbox_);
    }
    for (Item& item : items) {
      switch (item.kind) {
        case Kind::kOpened:
          if (callbacks_.opened) callbacks_.opened(true, {});
          break;
        case Kind::kFailed:
          if (callbacks_.opened) callbacks_.opened(false, item.text);
          break;
        case Kind::kMessage:
          if (callbacks_.message) callbacks_.message(item.text);
          break;
        case Kind::kClosed:
          if (callbacks_.closed) callbacks_.closed(item.text);
          break;
      }
    }
  }

  static LRESULT CALLBACK proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == kDelivered) {
      if (auto* self = reinterpret_cast<Connection*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA))) {
        self->drain();
      }
      return 0;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }

  std::string url_;
  Callbacks callbacks_;
  HWND window_ = nullptr;
  std::shared_ptr<Connection> self_;
  net::io_context io_;
  websocket::stream<beast::tcp_stream> ws_{io_};
  beast::flat_buffer buffer_;
  std::deque<std::string> outbox_;  // the worker's alone
  bool open_ = false;
  bool writing_ = false;
  std::mutex mutex_;
  std::deque<Item> inbox_;
};

}  // namespace

std::shared_ptr<Session> Session::open(const std::string& url, Callbacks callbacks) {
  auto connection = std::make_shared<Connection>(url, std::move(callbacks));
  connection->start();
  return connection;
}

}  // namespace tevara_cdp
