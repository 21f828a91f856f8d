/*
 * Runs one asynchronous chain against gpsd: connect, send the watch command, then read and handle
 * one line at a time, each step started by the handler of the one before. Any failure on the way
 * ends in giveUp, which clears what belonged to the old connection and arms the timer that calls
 * connect again. A second timer, restarted by each new fix, lets the state fall to NoFix when
 * fixes stop coming. The handlers hold the connection by shared pointer, so it can outlive Client,
 * whose destructor sets the flag that silences them.
 */
#include "platform/linux/gpsd/GpsdClient.h"

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/steady_timer.hpp>
#include <asio/streambuf.hpp>
#include <asio/write.hpp>

#include "platform/QueueTracking.h"
#include "platform/linux/gpsd/GpsdProtocol.h"
#include "platform/logging/Logging.h"

namespace klaxo::platform::linux_adapter::gpsd {

// Has to be owned by a shared_ptr before connect is called, as shared_from_this throws otherwise.
struct Client::Connection : std::enable_shared_from_this<Connection> {
  // The extra byte of input is for the newline: with longestLine at 4, four characters and their
  // newline still fit. The limit is read from settings before options moves it away, and
  // retryDelay is taken from options afterwards, following the order in which the members are
  // declared.
  Connection(asio::io_context& context, const Queue& mainQueue, Events handlers, ClientOptions settings)
      : socket(context),
        retryTimer(context),
        noFixTimer(context),
        input(settings.longestLine + 1),
        main(mainQueue),
        events(std::move(handlers)),
        options(std::move(settings)),
        retryDelay(options.firstRetry) {}

  void connect() {
    std::error_code error;
    // Parses only, without a name lookup; a host name fails here and goes through the back-off
    // like a refused connection.
    const auto address = asio::ip::make_address(options.address, error);
    if (error) return giveUp("gpsd's address " + options.address + " is not a numeric address");
    setState(SourceState::Connecting, "");
    socket.async_connect(asio::ip::tcp::endpoint(address, options.port),
                         [self = shared_from_this()](const std::error_code& failed) {
                           // Closing the socket ends pending operations with operation_aborted.
                           // Treating that as a failure would call giveUp a second time for the
                           // same connection.
                           if (self->stopped || failed == asio::error::operation_aborted) return;
                           if (failed)
                             return self->giveUp("no gpsd at " + self->where() + " (" + failed.message() + ")");
                           self->watch();
                         });
  }

  void watch() {
    // asio::buffer does not copy, so the bytes of the command have to stay valid until the handler
    // runs.
    asio::async_write(socket, asio::buffer(kWatchCommand.data(), kWatchCommand.size()),
                      [self = shared_from_this()](const std::error_code& failed, std::size_t /*written*/) {
                        if (self->stopped || failed == asio::error::operation_aborted) return;
                        if (failed) return self->giveUp("gpsd closed the connection (" + failed.message() + ")");
                        self->setState(SourceState::Waiting, "");
                        self->readLine();
                      });
  }

  void readLine() {
    asio::async_read_until(
        socket, input, '\n', [self = shared_from_this()](const std::error_code& failed, std::size_t length) {
          if (self->stopped || failed == asio::error::operation_aborted) return;
          // Reported when the buffer is full and still holds no newline.
          if (failed == asio::error::not_found) {
            return self->giveUp("gpsd sent a line longer than " + std::to_string(self->options.longestLine) + " bytes");
          }
          if (failed) return self->giveUp("the connection to gpsd ended (" + failed.message() + ")");
          // A streambuf's input is one contiguous buffer.
          const auto* bytes = static_cast<const char*>(self->input.data().data());
          // length counts the newline: for "{}" and a newline it is 3, and the line gets 2
          // characters. The copy has to come before consume, which invalidates bytes. What arrived
          // after the newline stays in input for the next read.
          std::string line(bytes, length - 1);
          self->input.consume(length);
          CurrentQueueScope scope(&self->main);
          if (self->handle(line)) self->readLine();
        });
  }

  // False when the connection was given up.
  bool handle(const std::string& line) {
    auto message = parseLine(line, std::chrono::system_clock::now());
    if (auto* version = std::get_if<Version>(&message)) {
      if (version->protocolMajor != kProtocolMajor) {
        giveUp("gpsd " + version->release + " speaks protocol " + std::to_string(version->protocolMajor) + ", not " +
               std::to_string(kProtocolMajor));
        return false;
      }
      // Reset by the VERSION report and not by the connection itself, so a peer that accepts and
      // then hangs up still meets growing delays.
      retryDelay = options.firstRetry;  // a gpsd we can speak with
      return true;
    }
    if (auto* fix = std::get_if<Fix>(&message)) {
      // Repeats return before armNoFix, so a gpsd stuck on one epoch still runs into NoFix. A fix
      // without gpsd's time carries the time of arrival, which says nothing about its epoch, and
      // is passed on each time.
      if (fix->timeFromGpsd && lastEpoch && *lastEpoch == fix->location.timestamp) return true;  // the same epoch
      if (fix->timeFromGpsd) lastEpoch = fix->location.timestamp;
      setState(SourceState::Fixing, "");
      armNoFix();
      if (events.fix) events.fix(fix->location);
      return true;
    }
    if (std::holds_alternative<NoFix>(message)) {
      // Before the first fix the state stays Waiting; only a fix that was there can be lost.
      if (state == SourceState::Fixing) setState(SourceState::NoFix, "gpsd reports no fix");
      return true;
    }
    // The count is not reset on a reconnect: five warnings in the life of the client, then
    // silence.
    if (auto* invalid = std::get_if<Invalid>(&message); invalid && invalidLogged++ < 5) {
      Log::warning("Ignored a report from gpsd: " + invalid->reason + ".");
    }
    return true;
  }

  void armNoFix() {
    // Setting a new expiry cancels the wait in progress, whose handler then gets an error and
    // returns.
    noFixTimer.expires_after(options.noFixAfter);
    noFixTimer.async_wait([self = shared_from_this()](const std::error_code& cancelled) {
      if (self->stopped || cancelled) return;
      CurrentQueueScope scope(&self->main);
      self->setState(SourceState::NoFix, "no fix from gpsd for a while");
    });
  }

  // Closes the connection and tries again after the back-off.
  void giveUp(const std::string& why) {
    std::error_code ignored;
    socket.close(ignored);
    noFixTimer.cancel();
    // Half a line left from the old connection would otherwise be put in front of the first line
    // of the next.
    input.consume(input.size());
    lastEpoch.reset();
    {
      CurrentQueueScope scope(&main);
      setState(SourceState::Unavailable, why);
    }
    retryTimer.expires_after(retryDelay);
    // With the default options the waits are 1, 2, 4, 8, 16, 32 and then 60 seconds.
    retryDelay = std::min(retryDelay * 2, options.longestRetry);
    retryTimer.async_wait([self = shared_from_this()](const std::error_code& cancelled) {
      if (!self->stopped && !cancelled) self->connect();
    });
  }

  void setState(SourceState next, const std::string& why) {
    if (next == state && next != SourceState::Unavailable) return;
    if (next == SourceState::Unavailable && why == lastWhy) return;  // said already
    // Stored before the handler is called, so a handler that asks state() sees the new one.
    state = next;
    lastWhy = why;
    if (!why.empty()) Log::info("gpsd: " + why + ".");
    if (events.state) events.state(next, why);
  }

  std::string where() const { return options.address + ":" + std::to_string(options.port); }

  asio::ip::tcp::socket socket;
  asio::steady_timer retryTimer;
  asio::steady_timer noFixTimer;
  asio::streambuf input;
  const Queue& main;
  Events events;
  ClientOptions options;
  std::chrono::milliseconds retryDelay;
  SourceState state = SourceState::Connecting;
  std::string lastWhy;
  std::optional<WallTime> lastEpoch;
  int invalidLogged = 0;
  // Set when the client goes: pending operations hold the connection until
  // they end, and then do nothing.
  bool stopped = false;
};

Client::Client(asio::io_context& context, const Queue& mainQueue, Events events, ClientOptions options)
    : connection_(std::make_shared<Connection>(context, mainQueue, std::move(events), std::move(options))) {}

Client::~Client() {
  // Cancelling does not recall a handler that is already queued as successful; the flag stops that
  // one too.
  connection_->stopped = true;
  std::error_code ignored;
  connection_->socket.close(ignored);
  connection_->retryTimer.cancel();
  connection_->noFixTimer.cancel();
}

void Client::start() { connection_->connect(); }

SourceState Client::state() const { return connection_->state; }

}  // namespace klaxo::platform::linux_adapter::gpsd
