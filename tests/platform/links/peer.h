// The real peers of the link tests: a program beside the test (a TCP peer,
// the virtual scale on a pseudo-terminal) that the test steers through a
// control connection on the loopback interface, found in TEVARA_LINK_PEER
// (tests/platform/links/run_with_peer.sh sets it).
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdlib>
#include <istream>
#include <string>

namespace tevara::test {

class LinkPeer {
 public:
  LinkPeer() : socket_(io_) {
    const char* where = std::getenv("TEVARA_LINK_PEER");
    if (where == nullptr) throw std::runtime_error("TEVARA_LINK_PEER is not set");
    const std::string text(where);
    const auto colon = text.rfind(':');
    boost::asio::ip::tcp::resolver resolver(io_);
    boost::asio::connect(socket_, resolver.resolve(text.substr(0, colon), text.substr(colon + 1)));
  }

  // One line to the peer, its one-line answer.
  std::string ask(const std::string& line) {
    boost::asio::write(socket_, boost::asio::buffer(line + "\n"));
    boost::asio::read_until(socket_, buffer_, '\n');
    std::string answer;
    std::istream in(&buffer_);
    std::getline(in, answer);
    return answer;
  }

  // For a peer that answers "port N".
  std::uint16_t port(const std::string& line) {
    const std::string answer = ask(line);
    if (!answer.starts_with("port ")) throw std::runtime_error("peer: " + answer);
    return static_cast<std::uint16_t>(std::stoi(answer.substr(5)));
  }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
  boost::asio::streambuf buffer_;
};

}  // namespace tevara::test
