// mirel_fetch: fetches the configured (or named) repositories once and prints a table.
#include <csignal>
#include <string>
#include <vector>

#include "mirel/fetch/run.h"
#include "mirel/fetch/sink.h"

int main(int argc, char** argv) {
  // A closed pipe shows up as a failed write, which the run reports, not as a signal.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  mirel::FdSink out(1);
  mirel::FdSink err(2);
  return mirel::fetch_main(std::move(args), mirel::FetchEnv::system(), out, err);
}
