// mirel_status_app: the tray program.
#include <cstdlib>
#include <memory>

#include "mirel/app/gtk_shell.h"
#include "mirel/app/run.h"

namespace mirel::app {
namespace {

int app_main() {
  // Never destroyed: the poll thread, which is never joined, may use the shell until
  // the process ends.
  Shell& shell = *make_gtk_shell().release();
  return run(shell, AppServices::system());
}

}  // namespace
}  // namespace mirel::app

int main() {
  // The poll thread may be in the middle of a round: end the process at once, without
  // exit-time cleanup (TLS libraries, static objects) running underneath it.
  std::_Exit(mirel::app::app_main());
}
