#include "mirel/store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "posix_file.h"

namespace mirel {
namespace {

template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

StoreError io_error(const std::filesystem::path& path, std::string source) {
  return StoreError{StoreError::Io{path.string(), std::move(source)}};
}

// Writes every byte, repeating interrupted writes and continuing partial ones.
// Returns an empty text on success, else the reason.
std::string write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return os_error_text(errno);
    }
    if (written == 0) return "failed to write whole buffer";
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

}  // namespace

std::string os_error_text(int error_number) {
  return std::generic_category().message(error_number);
}

Result<std::string, std::string> read_whole_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return fail(os_error_text(errno));
  std::string content;
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    if (got == 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  return content;
}

std::string store_error_message(const StoreError& error) {
  return std::visit(Overloaded{
                        [](const StoreError::NoHome&) { return std::string("no home directory"); },
                        [](const StoreError::Io& e) { return e.path + ": " + e.source; },
                        [](const StoreError::Toml& e) { return "config: " + e.message; },
                        [](const StoreError::Json& e) { return "cache: " + e.message; },
                    },
                    error.kind);
}

std::filesystem::path temporary_path_for(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  // A leading dot starts a hidden name, not an extension.
  std::string temporary_name =
      (dot == std::string::npos || dot == 0) ? name + ".tmp" : name.substr(0, dot + 1) + "tmp";
  auto result = path;
  result.replace_filename(temporary_name);
  return result;
}

Result<void, StoreError> write_atomic(const std::filesystem::path& path, std::string_view bytes) {
  const auto parent = path.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return fail(io_error(path, os_error_text(ec.value())));
  }

  const auto temporary = temporary_path_for(path);
  UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd.valid()) return fail(io_error(path, os_error_text(errno)));
  if (auto reason = write_all(fd.get(), bytes); !reason.empty()) {
    return fail(io_error(path, std::move(reason)));
  }
  if (const int error_number = fd.close_now(); error_number != 0) {
    return fail(io_error(path, os_error_text(error_number)));
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    return fail(io_error(path, os_error_text(errno)));
  }
  return {};
}

}  // namespace mirel
