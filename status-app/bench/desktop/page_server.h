#pragma once
// The page's folder served on 127.0.0.1, as a browser-based tray program would load it.
#include <filesystem>
#include <memory>
#include <string>

namespace mirel::bench {

class PageServer {
 public:
  /// Serves the files of `folder` on an ephemeral port until destroyed.
  explicit PageServer(const std::filesystem::path& folder);
  ~PageServer();
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  /// "http://127.0.0.1:<port>/".
  [[nodiscard]] std::string address() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace mirel::bench
