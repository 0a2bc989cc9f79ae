#include "mirel/app/named_thread.h"

#include <pthread.h>

#include <system_error>
#include <thread>
#include <utility>

namespace mirel::app {

Result<void, std::string> start_named_thread(std::string name, std::function<void()> body) {
  try {
    std::thread thread([name = std::move(name), body = std::move(body)] {
      // Naming can only fail for an overlong name, which would still leave a working thread.
      (void)pthread_setname_np(pthread_self(), name.c_str());
      body();
    });
    thread.detach();
  } catch (const std::system_error& error) {
    return fail(error.code().message());
  }
  return {};
}

}  // namespace mirel::app
