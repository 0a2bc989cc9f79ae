// The test build's control socket gives back what a connection used once it has ended:
// many short connections one after another leave no thread stacks mapped behind them.
#include "test_control.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "mirel/shell_testing/control_client.h"
#include "mirel/shell_testing/process.h"
#include "mirel/testing/env.h"
#include "mirel/testing/temp_dir.h"

namespace mirel::app::gtk {
namespace {

using nlohmann::json;
using shell_testing::ControlClient;
using shell_testing::eventually;

// Enough that a thread or its stack kept per connection stands far above the noise.
constexpr int kConnections = 500;
// Within the suite's time limit; an ended thread is joined at once.
constexpr std::chrono::seconds kWait{20};

class FixedTarget final : public ControlTarget {
 public:
  Result<std::string, std::string> evaluate(const std::string&) override { return "1"; }
  Result<json, std::string> window_report() override { return json::object(); }
  Result<json, std::string> tray_report() override { return json{{"backend", "none"}}; }
  Result<json, std::string> release_long_replies() override { return json(nullptr); }
};

long threads_of_this_process() {
  long count = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    ++count;
  }
  return count;
}

long mappings_of_this_process() {
  std::ifstream maps("/proc/self/maps");
  long count = 0;
  for (std::string line; std::getline(maps, line);) ++count;
  return count;
}

TEST(ControlSocket, EndedConnectionsLeaveNoThreadStacksBehind) {
  mirel::testing::TempDir dir;
  mirel::testing::SavedEnv saved(TestControl::kVariable);
  const std::string path = (dir / "control.sock").string();
  mirel::testing::set_env(TestControl::kVariable, path.c_str());
  FixedTarget target;
  auto control = TestControl::from_environment(target);
  ASSERT_NE(control, nullptr);
  const long threads = threads_of_this_process();

  // One connection first, so that what a first thread sets up once is counted in.
  {
    auto client = ControlClient::connect(path);
    ASSERT_TRUE(client);
    ASSERT_EQ(client->tray().value("ok", false), true);
  }
  ASSERT_TRUE(eventually([&] { return threads_of_this_process() <= threads; }, kWait))
      << threads_of_this_process() << " threads, " << threads << " before";
  const long mappings = mappings_of_this_process();

  for (int i = 0; i < kConnections; ++i) {
    auto client = ControlClient::connect(path);
    ASSERT_TRUE(client) << "connection " << i;
    ASSERT_EQ(client->tray().value("value", json()), (json{{"backend", "none"}})) << i;
  }
  // Each connection's thread ends once its client has gone.
  EXPECT_TRUE(eventually([&] { return threads_of_this_process() <= threads; }, kWait))
      << threads_of_this_process() << " threads, " << threads << " before";
  // An ended thread's stack stays mapped, two mappings with its guard page, until the
  // thread is joined; the C library keeps a few joined stacks for reuse.
  EXPECT_TRUE(eventually([&] { return mappings_of_this_process() < mappings + 40; }, kWait))
      << mappings_of_this_process() << " mappings, " << mappings << " before";
}

}  // namespace
}  // namespace mirel::app::gtk
