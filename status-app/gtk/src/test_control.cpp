/*
 * Listens on a Unix stream socket at the path named by the environment and answers
 * newline-terminated JSON requests, one reply line for each. from_environment binds and listens,
 * and the constructor then starts an accept thread that polls both the listener and a wake pipe.
 * Each accepted connection gets an entry in servers_ and a thread running serve, which splits
 * lines and passes each to answer against the ControlTarget. A serve thread that ends marks its
 * entry finished and writes kFinished to the pipe so that the accept loop joins it. The destructor
 * writes kStop, joins the acceptor, shuts down open connections and joins the remaining threads
 * before closing descriptors and removing the socket file.
 */
#include "test_control.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <iostream>

namespace mirel::app::gtk {
namespace {

using nlohmann::json;

// Bytes written to the wake pipe: kStop makes accept_loop return, and kFinished makes it join the
// threads of ended connections.
constexpr char kStop = 's';
constexpr char kFinished = 'f';

// Every reply is an object with "ok"; success carries "value" and failure carries "error" text.
json ok(json value) { return json{{"ok", true}, {"value", std::move(value)}}; }
json error(const std::string& text) { return json{{"ok", false}, {"error", text}}; }

// send may write only part of the text, so it loops until every byte is out; MSG_NOSIGNAL turns a
// closed peer into an error return instead of SIGPIPE, and a zero or negative count yields false.
bool write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::unique_ptr<TestControl> TestControl::from_environment(ControlTarget& target) {
  const char* path = std::getenv(kVariable);
  // An unset or empty variable means no control socket, and the caller gets null.
  if (path == nullptr || *path == '\0') return nullptr;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path also needs room for the terminating NUL, hence the >= test.
  if (std::strlen(path) >= sizeof(address.sun_path)) {
    std::cerr << "control socket path too long: " << path << std::endl;
    return nullptr;
  }
  std::strcpy(address.sun_path, path);
  // Any file left at the path is unlinked before bind, which would otherwise fail on an existing
  // file.
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ::unlink(path);
  if (listener < 0 ||
      ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 4) != 0) {
    std::cerr << "cannot listen on " << path << ": " << std::strerror(errno) << std::endl;
    if (listener >= 0) ::close(listener);
    return nullptr;
  }
  return std::unique_ptr<TestControl>(new TestControl(target, listener, path));
}

TestControl::TestControl(ControlTarget& target, int listener, std::string path)
    : target_(target), listener_(listener), path_(std::move(path)) {
  // If the pipe cannot be made, both ends stay -1 and the writers skip it.
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
  acceptor_ = std::thread([this] { accept_loop(); });
}

TestControl::~TestControl() {
  if (wake_[1] >= 0) (void)!::write(wake_[1], &kStop, 1);
  acceptor_.join();
  {
    std::lock_guard lock(mutex_);
    for (const Server& server : servers_) {
      // Shutting down unfinished connections makes their blocked recv return 0, so their serve
      // threads leave and can be joined.
      if (!server.finished) ::shutdown(server.connection, SHUT_RDWR);
    }
  }
  // The acceptor is already joined, so no entries can be added during these joins.
  for (Server& server : servers_) server.thread.join();
  for (int fd : {listener_, wake_[0], wake_[1]}) {
    if (fd >= 0) ::close(fd);
  }
  ::unlink(path_.c_str());
}

void TestControl::accept_loop() {
  for (;;) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) {
      char signals[64];
      bool stop = false;
      // The pipe is non-blocking, so this drains every pending byte and stops when read fails on
      // the empty pipe; several kFinished bytes lead to one join_finished pass.
      for (ssize_t n; (n = ::read(wake_[0], signals, sizeof signals)) > 0;) {
        stop = stop || std::memchr(signals, kStop, static_cast<std::size_t>(n)) != nullptr;
      }
      if (stop) return;
      join_finished();
    }
    // A round woken only by the pipe goes back to poll.
    if ((fds[0].revents & POLLIN) == 0) continue;
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    std::lock_guard lock(mutex_);
    // std::list keeps an element's address fixed while others are added or spliced out, so serve
    // may hold a reference; the held lock keeps join_finished away until the thread is assigned.
    Server& server = servers_.emplace_back(Server{connection, {}});
    server.thread = std::thread([this, &server] { serve(server); });
  }
}

void TestControl::join_finished() {
  std::list<Server> finished;
  {
    std::lock_guard lock(mutex_);
    for (auto server = servers_.begin(); server != servers_.end();) {
      const auto next = std::next(server);
      // splice moves the node without copying it, so the serve thread's reference stays valid in
      // the local list.
      if (server->finished) finished.splice(finished.end(), servers_, server);
      server = next;
    }
  }
  // Outside the lock: a finished thread may still be on its way out, telling of its end.
  for (Server& server : finished) server.thread.join();
}

void TestControl::serve(Server& server) {
  const int connection = server.connection;
  std::string buffer;
  char chunk[4096];
  for (;;) {
    // A return of 0 (peer closed, or shutdown from the destructor) or an error ends the
    // connection.
    const ssize_t n = ::recv(connection, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    buffer.append(chunk, static_cast<std::size_t>(n));
    // For example, with buffer "{a}\n{b" the first line is answered and "{b" waits for more bytes.
    for (std::size_t end; (end = buffer.find('\n')) != std::string::npos;) {
      const std::string line = buffer.substr(0, end);
      buffer.erase(0, end + 1);
      // error_handler_t::replace substitutes invalid UTF-8 instead of throwing, and the newline
      // frames the reply.
      const std::string reply =
          answer(target_, line).dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
      if (!write_all(connection, reply)) break;
    }
  }
  {
    // Closing and marking finished under the lock keeps the destructor from shutting down a
    // descriptor already closed here.
    std::lock_guard lock(mutex_);
    ::close(connection);
    server.finished = true;
  }
  if (wake_[1] >= 0) (void)!::write(wake_[1], &kFinished, 1);
}

json TestControl::answer(ControlTarget& target, const std::string& line) {
  // With exceptions off, malformed text gives a discarded value instead of throwing.
  const json request = json::parse(line, nullptr, false);
  if (request.is_discarded() || !request.is_object() || !request.contains("op") ||
      !request["op"].is_string()) {
    return error("a request is one JSON object with an op");
  }
  const std::string op = request["op"];
  if (op == "eval") {
    if (!request.contains("script") || !request["script"].is_string()) {
      return error("eval needs a script");
    }
    auto result = target.evaluate(request["script"].get<std::string>());
    if (!result) return error(result.error());
    // evaluate returns JSON text, which is parsed so that the reply nests the value rather than a
    // string.
    json value = json::parse(*result, nullptr, false);
    return value.is_discarded() ? error("the script's result is not JSON") : ok(std::move(value));
  }
  if (op == "window" || op == "tray") {
    auto report = op == "window" ? target.window_report() : target.tray_report();
    return report ? ok(std::move(*report)) : error(report.error());
  }
  if (op == "release_replies") {
    auto released = target.release_long_replies();
    return released ? ok(std::move(*released)) : error(released.error());
  }
  return error("unknown op " + op);
}

}  // namespace mirel::app::gtk
