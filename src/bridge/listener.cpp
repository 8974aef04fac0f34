#include "bridge/listener.h"

#include <algorithm>
#include <vector>

#include "bridge/session.h"
#include "platform/socket_options.h"

namespace tevara::bridge {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;
using tcp = asio::ip::tcp;

// A chunked body's size is unknown: it reserves the whole limit (and the one
// byte past it that makes it too long).
constexpr std::size_t kChunkedReservation = kMaxBodyBytes + 1;

// How long an accept that failed (out of descriptors, say) waits before it
// is tried again.
constexpr std::chrono::milliseconds kAcceptRetry{50};

}  // namespace

BridgeRequest Job::take_request() {
  BridgeRequest made = request ? std::move(*request) : make_request(*parser);
  made.body = std::move(body);
  return made;
}

Listener::Listener(asio::io_context& io, std::shared_ptr<AccessState> access,
                   const BridgeOptions& options, const Routes& routes,
                   std::function<void(Job)> submit)
    : io_(io),
      access_(std::move(access)),
      options_(options),
      routes_(routes),
      submit_(std::move(submit)),
      acceptor_(io.get_executor()),
      accept_retry_(io.get_executor()),
      deadlines_(io.get_executor()) {
  options_.body_budget = std::max(options_.body_budget, kChunkedReservation);
  options_.max_connections = std::max<std::size_t>(options_.max_connections, 2);
  budget_left_ = options_.body_budget;
}

Listener::~Listener() = default;

Status Listener::bind() {
  for (std::uint32_t port = options_.first_port; port <= options_.last_port; ++port) {
    error_code ec;
    Acceptor acceptor(io_.get_executor());
    acceptor.open(tcp::v4(), ec);
    if (ec) continue;
    const auto handle = static_cast<platform::NativeSocket>(acceptor.native_handle());
    if (!platform::keep_from_child_processes(handle).ok()) continue;
    // Never shared with another listening socket.
    if (!platform::make_listener_exclusive(handle).ok()) continue;
    acceptor.bind({asio::ip::address_v4::loopback(), static_cast<std::uint16_t>(port)}, ec);
    if (ec) continue;
    // The longest backlog the system gives.
    acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) continue;
    acceptor_ = std::move(acceptor);
    port_ = static_cast<std::uint16_t>(port);
    return {};
  }
  return fail(Code::no_port);
}

void Listener::start() {
  accept();
}

void Listener::stop() {
  stopping_ = true;
  error_code ec;
  acceptor_.close(ec);
  accept_retry_.cancel();
  deadlines_.cancel();
  auto sessions = sessions_;
  for (auto& [id, session] : sessions) session->close();
  waiters_.clear();
}

void Listener::accept() {
  while (!stopping_ && !accept_paused_ && accepts_waiting_ < kAcceptsAhead) {
    ++accepts_waiting_;
    acceptor_.async_accept([this](error_code ec, Socket socket) {
      --accepts_waiting_;
      if (stopping_) return;
      if (ec) {
        // Paused: taken up again when a connection ends.
        if (ec == asio::error::operation_aborted) return;
        // Out of descriptors, or a connection reset before it was taken:
        // tried again shortly rather than in a spin; the other accepts go on.
        if (!retry_pending_) {
          retry_pending_ = true;
          accept_retry_.expires_after(kAcceptRetry);
          accept_retry_.async_wait([this](error_code wait_ec) {
            retry_pending_ = false;
            if (!wait_ec) accept();
          });
        }
        return;
      }
      on_accept(std::move(socket));
      accept();
    });
  }
}

void Listener::on_accept(Socket socket) {
  const std::uint64_t id = next_id_++;
  auto session = std::make_shared<Session>(*this, std::move(socket), id);
  sessions_.emplace_hint(sessions_.end(), id, session);
  session->start();
  // Past the cap with every other connection busy: further connections wait
  // in the listen backlog until one ends.
  if (sessions_.size() > options_.max_connections && !make_room(id)) pause_accepting();
}

void Listener::pause_accepting() {
  accept_paused_ = true;
  // The accepts waiting end unanswered (one that has just taken a
  // connection still brings it).
  error_code ec;
  acceptor_.cancel(ec);
}

// Least shown, first closed: the lowest standing, the oldest in it.
bool Listener::make_room(std::uint64_t newest) {
  const auto now = Clock::now();
  std::size_t open = 0;
  std::shared_ptr<Session> victim;
  Session::Standing victim_standing = Session::Standing::kBusy;
  Clock::time_point victim_since;
  for (const auto& [id, session] : sessions_) {
    // One already closing is gone but for its last handler.
    if (session->closing()) continue;
    ++open;
    if (id == newest) continue;
    const Session::Standing standing = session->standing(now);
    if (standing == Session::Standing::kBusy) continue;
    const auto since = session->standing_since();
    if (!victim || standing < victim_standing ||
        (standing == victim_standing && since < victim_since)) {
      victim = session;
      victim_standing = standing;
      victim_since = since;
    }
  }
  if (open <= options_.max_connections) return true;
  if (!victim) return false;
  victim->close();
  return true;
}

void Listener::ended(std::uint64_t id) {
  sessions_.erase(id);
  if (accept_paused_ && !stopping_ && sessions_.size() <= options_.max_connections) {
    accept_paused_ = false;
    accept();
  }
}

void Listener::watch(Clock::time_point deadline) {
  // Looked over by then already, or soon enough after it.
  if (deadline + kDeadlineSlack >= armed_for_) return;
  arm(deadline);
}

void Listener::arm(Clock::time_point at) {
  armed_for_ = at;
  // Replaces a wait under way (whose handler then sees operation_aborted).
  deadlines_.expires_at(at);
  deadlines_.async_wait([this](error_code ec) {
    if (!ec && !stopping_) look_over();
  });
}

void Listener::look_over() {
  const auto now = Clock::now();
  std::vector<std::shared_ptr<Session>> expired;
  auto next = Clock::time_point::max();
  for (const auto& [id, session] : sessions_) {
    if (session->closing()) continue;
    const auto deadline = session->deadline();
    if (deadline <= now) {
      expired.push_back(session);
    } else {
      next = std::min(next, deadline);
    }
  }
  armed_for_ = Clock::time_point::max();
  // As a stream's own timeout closes it: no answer.
  for (const auto& session : expired) session->close();
  if (next != Clock::time_point::max()) arm(std::max(next, now + kDeadlineSlack));
}

void Listener::reserve_body(const std::shared_ptr<Session>& session, std::size_t bytes) {
  waiters_.push_back({session, bytes});
  grant_waiters();
}

void Listener::release_body(std::size_t bytes) {
  budget_left_ += bytes;
  grant_waiters();
}

void Listener::grant_waiters() {
  // First come, first served: a large upload is not passed by smaller ones.
  while (!waiters_.empty()) {
    Waiter& waiter = waiters_.front();
    std::shared_ptr<Session> session = waiter.session.lock();
    if (!session || session->phase() != Session::Phase::kWaitingBudget) {
      waiters_.pop_front();
      continue;
    }
    if (waiter.bytes > budget_left_) return;
    const std::size_t bytes = waiter.bytes;
    budget_left_ -= bytes;
    waiters_.pop_front();
    session->budget_granted(bytes);
  }
}

}  // namespace tevara::bridge
