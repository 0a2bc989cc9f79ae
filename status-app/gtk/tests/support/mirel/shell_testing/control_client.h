#pragma once
// The client of the control socket that test builds of the tray program open (the shell's
// seam for end-to-end tests; release builds have none).
//
// Protocol. The program listens on the Unix stream socket whose path is in the environment
// variable MIREL_SHELL_CONTROL while its shell runs. A client sends requests, each one JSON
// object on one line ending in "\n"; each gets one answer line, in order:
//   {"ok": true, "value": <JSON>}   or   {"ok": false, "error": "<text>"}
// Requests:
//   {"op": "eval", "script": "<body>"}  runs <body> in the page as the body of an async
//       function and answers with what it returns, awaited (undefined as null); a thrown
//       error or a rejected promise is an error answer.
//   {"op": "window"}  the main window: {"xid", "x", "y", "width", "height" (outer, physical
//       pixels), "visible", "focused", "keep_above", "sticky" (as last asked for),
//       "maximized" (as the window manager reports it), "skip_taskbar", "page": the page's
//       web process, {"restarts_in_a_row" (since the page last ran steadily), "steady" (it
//       loaded, answered and has kept running for the steady time, a minute unless
//       MIREL_SHELL_PAGE_STEADY_MS says otherwise), "given_up" (no more restarts),
//       "long_replies_held" (see release_replies)}}
//   {"op": "tray"}    the tray icon: null before one exists, else {"backend", "tooltip"}
//       and what that kind of icon has. "backend" "status_icon" (the X11 system tray):
//       "embedded" (in a tray host), "x", "y", "width", "height" (where the host shows
//       it, logical pixels). "backend" "sni" (a StatusNotifierItem on the session bus):
//       "bus_name" (the program's unique name), "path", "menu_path", "watcher" (the
//       unique name of the watcher on the bus, "" when none), "registered" (the watcher
//       took the item), "registration_error", "menu" (per entry {"id", "dbusmenu_id"},
//       null for a separator)
//   {"op": "release_replies"}  sends on the replies to the page longer than one piece that
//       were held after their first piece, and holds none from then on; answers null.
//       Replies are held only when the program was started with
//       MIREL_SHELL_HOLD_LONG_REPLIES set (not empty), so that a test can have the program
//       publish while the page's start-up reply is on its way.
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "mirel/shell_testing/patience.h"

namespace mirel::shell_testing {

class ControlClient {
 public:
  ControlClient() = default;
  ControlClient(ControlClient&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  ControlClient& operator=(ControlClient&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ControlClient(const ControlClient&) = delete;
  ControlClient& operator=(const ControlClient&) = delete;
  ~ControlClient() {
    if (fd_ >= 0) ::close(fd_);
  }

  /// Connects to the socket at `path`, trying again until `patience` has passed (the
  /// program opens it once its shell runs).
  [[nodiscard]] static std::optional<ControlClient> connect(
      const std::string& path, std::chrono::milliseconds patience = kPatience) {
    const auto give_up = std::chrono::steady_clock::now() + patience;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) return std::nullopt;
    std::strcpy(address.sun_path, path.c_str());
    do {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        // A program that stopped answering fails the request instead of holding the test.
        const timeval bound{static_cast<time_t>(kPatience.count()), 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
        ControlClient client;
        client.fd_ = fd;
        return client;
      }
      ::close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < give_up);
    return std::nullopt;
  }

  /// One request and its answer line; a broken connection, or no answer within the
  /// patience of the desktop tests, answers as an error.
  [[nodiscard]] nlohmann::json request(const nlohmann::json& request) {
    const std::string line = request.dump() + "\n";
    for (std::size_t sent = 0; sent < line.size();) {
      const ssize_t n = ::send(fd_, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return broken();
      sent += static_cast<std::size_t>(n);
    }
    for (;;) {
      if (auto end = buffer_.find('\n'); end != std::string::npos) {
        const std::string answer = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return nlohmann::json::parse(answer, nullptr, false);
      }
      char chunk[4096];
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return broken();
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  [[nodiscard]] nlohmann::json eval(const std::string& body) {
    return request({{"op", "eval"}, {"script", body}});
  }
  [[nodiscard]] nlohmann::json window() { return request({{"op", "window"}}); }
  [[nodiscard]] nlohmann::json tray() { return request({{"op", "tray"}}); }
  [[nodiscard]] nlohmann::json release_replies() { return request({{"op", "release_replies"}}); }

  /// The middle of the tray icon once the host shows it and has stopped moving it (a host
  /// may lay its icons out again after taking a new one); nothing when it never settles.
  [[nodiscard]] std::optional<std::pair<int, int>> settled_tray_icon() {
    const auto give_up = std::chrono::steady_clock::now() + kPatience;
    nlohmann::json last;
    int same = 0;
    while (std::chrono::steady_clock::now() < give_up) {
      const nlohmann::json icon = tray().value("value", nlohmann::json());
      const bool shown =
          icon.is_object() && icon.value("embedded", false) && icon.value("width", 0) > 1;
      same = shown && icon == last ? same + 1 : 0;
      last = icon;
      if (same == 3) {
        return std::pair{icon.value("x", 0) + icon.value("width", 0) / 2,
                         icon.value("y", 0) + icon.value("height", 0) / 2};
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return std::nullopt;
  }

 private:
  static nlohmann::json broken() {
    return {{"ok", false}, {"error", "the control connection broke"}};
  }

  int fd_ = -1;
  std::string buffer_;
};

}  // namespace mirel::shell_testing
