#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/streambuf.hpp>
#include <asio/write.hpp>
#include <cstdio>
#include <memory>
#include <string>

#include "base/Time.h"

namespace klaxo::integration {

using asio::ip::tcp;

inline constexpr const char* kGpsdVersion = R"({"class":"VERSION","release":"3.22","proto_major":3,"proto_minor":14})";

// A TPV report of a 3D fix at latitude (longitude 8.54 unless given), with
// an error estimate of eph metres, at time (gpsd's UTC text).
inline std::string tpvReport(double latitude, const std::string& time, double longitude = 8.54, double eph = 6.0) {
  return R"({"class":"TPV","mode":3,"time":")" + time + R"(","lat":)" + std::to_string(latitude) + R"(,"lon":)" +
         std::to_string(longitude) + R"(,"eph":)" + std::to_string(eph) + "}";
}

// Now less seconds, as gpsd writes times.
inline std::string isoTimeAgo(int seconds) {
  const auto fields = time::utcCalendarFields(std::chrono::system_clock::now() - std::chrono::seconds(seconds));
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02u:%02u:%02u.000Z", fields.year, fields.month, fields.day,
                fields.hour, fields.minute, fields.second);
  return text;
}

// gpsd played by the test on loopback: it takes connections on the given
// loop, keeps what each client sent and sends what the test gives it (on
// the loop's thread).
class FakeGpsd {
 public:
  explicit FakeGpsd(asio::io_context& context)
      : acceptor_(context, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    accept();
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  std::size_t connections() const { return connections_; }
  const std::string& received() const { return received_; }
  void send(const std::string& text) {
    if (socket_) asio::write(*socket_, asio::buffer(text));
  }
  void hangUp() { socket_.reset(); }

 private:
  void accept() {
    acceptor_.async_accept([this](const std::error_code& error, tcp::socket socket) {
      if (error) return;
      ++connections_;
      socket_ = std::make_unique<tcp::socket>(std::move(socket));
      read();
      accept();
    });
  }
  void read() {
    asio::async_read_until(*socket_, input_, '\n', [this](const std::error_code& error, std::size_t length) {
      if (error) return;
      received_.append(asio::buffers_begin(input_.data()), asio::buffers_begin(input_.data()) + length);
      input_.consume(length);
      read();
    });
  }
  tcp::acceptor acceptor_;
  std::unique_ptr<tcp::socket> socket_;
  asio::streambuf input_;
  std::string received_;
  std::size_t connections_ = 0;
};

}  // namespace klaxo::integration
