#include "host/fleet/sender.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <random>

#include <httplib.h>

#include "host/common/format.h"
#include "host/fleet/credentials.h"
#include "host/fleet/remote_write.h"
#include "platform/linux/tcp_counts.h"

namespace wanmeter::host {
namespace {

// What a segment adds on the wire besides its payload: the IPv4 and TCP
// headers with the timestamp option, as Linux sends them.
constexpr std::uint64_t kSegmentOverhead = 20 + 20 + 12;
// The segments that close a connection: a FIN and its ACK each way.
constexpr std::uint64_t kCloseSegments = 4;
// What a request's line and headers take when the kernel's counts are not
// to be had.
constexpr std::uint64_t kHeadersEstimate = 320;
// The most of a receiver's answer that a message quotes.
constexpr std::size_t kAnswerQuoted = 300;

std::chrono::milliseconds BackoffBase() {
  if (const char* text = std::getenv("WANMETER_FLEET_BACKOFF_MS")) {
    char* end = nullptr;
    errno = 0;
    const unsigned long ms = std::strtoul(text, &end, 10);
    if (errno == 0 && end != text && *end == 0) return std::chrono::milliseconds(ms);
  }
  return kBackoffBase;
}

// The receiver's answer as a message may quote it: one line, escaped, cut.
std::string Quoted(std::string answer) {
  for (char& c : answer) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  while (!answer.empty() && answer.back() == ' ') answer.pop_back();
  if (answer.size() > kAnswerQuoted) answer = answer.substr(0, kAnswerQuoted) + "...";
  return EscapeForDisplay(answer);
}

bool Retryable(int status) { return status == 429 || status >= 500; }

bool Denied(int status) {
  return status == 401 || status == 403 || status == 404 || status == 405 || status == 407;
}

// The client over cpp-httplib, one connection kept between pushes.
class HttpRemoteWriter : public RemoteWriter {
 public:
  explicit HttpRemoteWriter(std::string url) : RemoteWriter(std::move(url)) {}
  SendOutcome Send(const std::string& request) override;
  void Stop() override;
  std::uint64_t TakeWireBytes() override;

 private:
  friend Result<std::unique_ptr<RemoteWriter>> wanmeter::host::MakeHttpRemoteWriter(const FleetSettings& fleet);
  // Adds what the connection cost since the last count; false without counts.
  bool CountConnection();

  std::string path_;
  std::unique_ptr<httplib::Client> client_;
  std::chrono::milliseconds backoff_base_ = kBackoffBase;
  std::atomic<int> socket_{-1};
  std::atomic<bool> new_connection_{false};  // made since the last count
  int counted_socket_ = -1;
  std::uint64_t counted_socket_bytes_ = 0;
  std::uint64_t wire_bytes_ = 0;
  std::uint64_t fallback_bytes_ = 0;
  std::mutex mutex_;
  std::condition_variable stopped_;
  bool stop_ = false;
};

}  // namespace


Result<std::unique_ptr<RemoteWriter>> MakeHttpRemoteWriter(const FleetSettings& fleet) {
  auto writer = std::make_unique<HttpRemoteWriter>(fleet.remote_write_url);
  const std::string::size_type scheme_end = fleet.remote_write_url.find("://");
  const std::string::size_type path_start = fleet.remote_write_url.find('/', scheme_end + 3);
  const std::string origin = fleet.remote_write_url.substr(0, path_start);
  writer->path_ = path_start == std::string::npos ? "/" : fleet.remote_write_url.substr(path_start);
  writer->client_ = std::make_unique<httplib::Client>(origin);
  httplib::Client& client = *writer->client_;
  if (!client.is_valid()) return Error{"cannot reach " + fleet.remote_write_url + ": this build has no TLS"};
  const auto timeout = std::chrono::seconds(fleet.timeout_seconds);
  client.set_connection_timeout(timeout);
  client.set_read_timeout(timeout);
  client.set_write_timeout(timeout);
  client.set_keep_alive(true);
  client.set_follow_location(false);
  if (!fleet.ca_file.empty()) client.set_ca_cert_path(fleet.ca_file);
  client.enable_server_certificate_verification(true);
  if (!fleet.bearer_token_file.empty()) {
    Result<std::string> token = ReadSecretFile(fleet.bearer_token_file, "the bearer token file");
    if (!token) return Error{token.error()};
    client.set_bearer_token_auth(token.value());
  } else if (!fleet.basic_auth_user.empty()) {
    Result<std::string> password = ReadSecretFile(fleet.password_file, "the password file");
    if (!password) return Error{password.error()};
    client.set_basic_auth(fleet.basic_auth_user, password.value());
  }
  HttpRemoteWriter* self = writer.get();
  client.set_socket_options([self](int socket) {
    // The client writes a request's headers and its body apart; corked,
    // the kernel sends them as one segment (within its 200 ms bound)
    // rather than two, a segment's headers less on every push.
    int on = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_CORK, &on, sizeof on);
    self->socket_ = socket;
    self->new_connection_ = true;
  });
  writer->backoff_base_ = BackoffBase();
  return std::unique_ptr<RemoteWriter>(std::move(writer));
}

bool HttpRemoteWriter::CountConnection() {
  const int socket = socket_.load();
  platform::linux_backend::TcpCounts counts;
  if (!platform::linux_backend::ReadTcpCounts(socket, &counts)) return false;
  const std::uint64_t bytes = counts.bytes_sent + counts.bytes_received +
                              (counts.segments_sent + counts.segments_received) * kSegmentOverhead;
  // A new connection may have the old one's number; what the old one cost
  // after its last count, its close, is taken at its four segments.
  if (new_connection_.exchange(false) || socket != counted_socket_ || bytes < counted_socket_bytes_) {
    if (counted_socket_ >= 0) wire_bytes_ += kCloseSegments * kSegmentOverhead;
    counted_socket_ = socket;
    counted_socket_bytes_ = 0;
  }
  wire_bytes_ += bytes - counted_socket_bytes_;
  counted_socket_bytes_ = bytes;
  return true;
}

std::uint64_t HttpRemoteWriter::TakeWireBytes() {
  const std::uint64_t bytes = wire_bytes_ + fallback_bytes_;
  wire_bytes_ = 0;
  fallback_bytes_ = 0;
  return bytes;
}

void HttpRemoteWriter::Stop() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stop_ = true;
  }
  stopped_.notify_all();
  client_->stop();
}

SendOutcome HttpRemoteWriter::Send(const std::string& request) {
  const std::string body = SnappyBlock(request);
  const httplib::Headers headers = {
      {"Content-Encoding", kRemoteWriteEncoding},
      {"X-Prometheus-Remote-Write-Version", kRemoteWriteVersion},
      {"User-Agent", "wanmeter/1.2"},
  };
  std::mt19937 random{std::random_device{}()};
  SendOutcome outcome;
  std::chrono::milliseconds backoff = backoff_base_;
  for (int attempt = 1; attempt <= kSendAttempts; ++attempt) {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (stop_) {
        outcome.kind = SendOutcome::kStopped;
        return outcome;
      }
    }
    outcome.attempts = attempt;
    const httplib::Result result = client_->Post(path_, headers, body, kRemoteWriteContentType);
    // A connection that closed at once leaves no counts; its request and
    // answer are taken at their size.
    if (!CountConnection() && result) fallback_bytes_ += body.size() + result->body.size() + 2 * kHeadersEstimate;
    std::chrono::milliseconds wait = backoff;
    if (!result) {
      outcome.status = 0;
      outcome.kind = SendOutcome::kLater;
      outcome.message = "no answer from " + url() + ": " + httplib::to_string(result.error());
    } else {
      outcome.status = result->status;
      if (result->status >= 200 && result->status < 300) {
        outcome.kind = SendOutcome::kSent;
        outcome.message.clear();
        return outcome;
      }
      outcome.message = url() + " answered " + std::to_string(result->status) + ": " + Quoted(result->body);
      if (!Retryable(result->status)) {
        outcome.kind = Denied(result->status) ? SendOutcome::kDenied : SendOutcome::kRefused;
        return outcome;
      }
      outcome.kind = SendOutcome::kLater;
      if (result->status == 429 && result->has_header("Retry-After")) {
        const long seconds = std::strtol(result->get_header_value("Retry-After").c_str(), nullptr, 10);
        if (seconds > 0) wait = std::max(wait, std::chrono::milliseconds(std::min<long>(seconds, 60) * 1000));
      }
    }
    if (attempt == kSendAttempts) break;
    // Jitter: somewhere in the upper half of the wait, so that a fleet
    // that lost its receiver at once does not come back at once.
    const auto half = wait.count() / 2;
    std::uniform_int_distribution<long long> spread(0, half);
    const std::chrono::milliseconds jittered(wait.count() - half + spread(random));
    std::unique_lock<std::mutex> hold(mutex_);
    if (stopped_.wait_for(hold, jittered, [this] { return stop_; })) break;
    backoff = std::min(backoff * 2, kBackoffMost);
  }
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (stop_) outcome.kind = SendOutcome::kStopped;
  }
  return outcome;
}

}  // namespace wanmeter::host
