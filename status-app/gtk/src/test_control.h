#pragma once
// Test builds only: a control socket through which end-to-end tests look into the running
// shell (run script in the page, see the window and the tray icon as the program does).
// The protocol is described with its client, tests/support/mirel/shell_testing/control_client.h.
#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "mirel/result.h"

namespace mirel::app::gtk {

/// What the control socket asks of the shell; every call may block the calling thread
/// while the event loop answers.
class ControlTarget {
 public:
  virtual ~ControlTarget() = default;
  /// Runs `body` as an async function in the page; the JSON text of its awaited result.
  virtual Result<std::string, std::string> evaluate(const std::string& body) = 0;
  virtual Result<nlohmann::json, std::string> window_report() = 0;
  virtual Result<nlohmann::json, std::string> tray_report() = 0;
  /// Sends on the page's long replies held after their first piece, and holds no more.
  virtual Result<nlohmann::json, std::string> release_long_replies() = 0;
};

class TestControl {
 public:
  /// The environment variable naming the socket's path.
  static constexpr const char* kVariable = "MIREL_SHELL_CONTROL";

  /// Listens on the path named by the environment; null when it names none, or the
  /// socket cannot be made (said on standard error).
  static std::unique_ptr<TestControl> from_environment(ControlTarget& target);
  TestControl(const TestControl&) = delete;
  TestControl& operator=(const TestControl&) = delete;
  ~TestControl();

  /// The answer line to one request line.
  static nlohmann::json answer(ControlTarget& target, const std::string& line);

 private:
  TestControl(ControlTarget& target, int listener, std::string path);
  /// One connection and the thread that answers it.
  struct Server {
    int connection;
    std::thread thread;
    bool finished = false;
  };

  void accept_loop();
  void serve(Server& server);
  /// Joins the threads of connections that have ended: each holds its stack until joined.
  void join_finished();

  ControlTarget& target_;
  int listener_;
  // A pipe to the accept loop: kStop ends it, kFinished tells it a connection has ended.
  int wake_[2] = {-1, -1};
  std::string path_;
  std::mutex mutex_;
  std::list<Server> servers_;  // guarded by mutex_; a thread holds its own entry
  std::thread acceptor_;
};

}  // namespace mirel::app::gtk
