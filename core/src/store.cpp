#include "mirel/store.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <limits.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <system_error>
#include <thread>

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

// Text that no other writer's temporary name holds: the process id tells processes
// apart, random bits the calls within one process.
std::string unique_writer_text() {
  std::uint64_t bits = 0;
  if (::getrandom(&bits, sizeof bits, 0) != static_cast<ssize_t>(sizeof bits)) {
    // Hardly ever happens; a clash is still caught by O_EXCL and retried.
    bits = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
           std::hash<std::thread::id>{}(std::this_thread::get_id());
  }
  return fmt::format("{}.{:016x}", ::getpid(), bits);
}

// Removes the temporary file when dropped, unless it was renamed into place.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::filesystem::path path) : path_(std::move(path)) {}
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  void renamed() { path_.clear(); }

 private:
  std::filesystem::path path_;
};

// Creating a temporary only fails with EEXIST when another writer holds that very
// name; a few fresh names are plenty.
constexpr int CREATE_ATTEMPTS = 16;

}  // namespace

std::string os_error_text(int error_number) {
  return std::generic_category().message(error_number);
}

Result<std::string, std::string> read_whole_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return fail(os_error_text(errno));
  std::string content;
  // Room for the whole file at once spares a long file the copies of a growing text;
  // the size is only a hint, the loop below reads to the real end.
  struct stat metadata {};
  if (::fstat(fd.get(), &metadata) == 0 && S_ISREG(metadata.st_mode)) {
    content.reserve(static_cast<std::size_t>(metadata.st_size));
  }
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

std::filesystem::path temporary_path_for(const std::filesystem::path& path,
                                         std::string_view unique) {
  const std::string suffix = fmt::format(".{}.tmp", unique);
  std::string name = path.filename().string();
  // A long target name is cut so that the temporary's name stays a valid one.
  if (name.size() + suffix.size() > NAME_MAX) {
    name.resize(suffix.size() < NAME_MAX ? NAME_MAX - suffix.size() : 0);
  }
  auto result = path;
  result.replace_filename(name + suffix);
  return result;
}

Result<void, StoreError> write_atomic(const std::filesystem::path& path, std::string_view bytes,
                                      std::filesystem::perms permissions) {
  const auto parent = path.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return fail(io_error(path, os_error_text(ec.value())));
  }

  // Each call creates a file of its own, so that writers of one target never write
  // into, or rename away, one another's temporary.
  const auto mode = static_cast<mode_t>(permissions & std::filesystem::perms::mask);
  UniqueFd fd;
  std::filesystem::path temporary_path;
  for (int attempt = 1; !fd.valid(); ++attempt) {
    temporary_path = temporary_path_for(path, unique_writer_text());
    fd = UniqueFd(::open(temporary_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (!fd.valid() && (errno != EEXIST || attempt == CREATE_ATTEMPTS)) {
      return fail(io_error(path, os_error_text(errno)));
    }
  }
  TemporaryFile temporary(std::move(temporary_path));

  if (auto reason = write_all(fd.get(), bytes); !reason.empty()) {
    return fail(io_error(path, std::move(reason)));
  }
  if (const int error_number = fd.close_now(); error_number != 0) {
    return fail(io_error(path, os_error_text(error_number)));
  }
  if (::rename(temporary.path().c_str(), path.c_str()) != 0) {
    return fail(io_error(path, os_error_text(errno)));
  }
  temporary.renamed();
  return {};
}

}  // namespace mirel
