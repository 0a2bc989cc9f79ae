#include "page_server.h"

#include <httplib.h>

#include <stdexcept>
#include <thread>

namespace mirel::bench {

struct PageServer::State {
  httplib::Server server;
  std::thread thread;
  int port = 0;
};

PageServer::PageServer(const std::filesystem::path& folder) : state_(std::make_unique<State>()) {
  if (!state_->server.set_mount_point("/", folder.string())) {
    throw std::runtime_error("cannot serve " + folder.string());
  }
  state_->port = state_->server.bind_to_any_port("127.0.0.1");
  if (state_->port <= 0) throw std::runtime_error("cannot bind 127.0.0.1");
  state_->thread = std::thread([this] { state_->server.listen_after_bind(); });
  while (!state_->server.is_running()) std::this_thread::yield();
}

PageServer::~PageServer() {
  // Stopping first makes listen_after_bind return, or the join below would wait forever.
  state_->server.stop();
  if (state_->thread.joinable()) state_->thread.join();
}

std::string PageServer::address() const {
  return "http://127.0.0.1:" + std::to_string(state_->port) + "/";
}

}  // namespace mirel::bench
