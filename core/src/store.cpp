#include "mirel/store.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <functional>
#include <memory>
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

// Bits that tell one call's temporary from the others of this process.
std::uint64_t unique_writer_bits() {
  std::uint64_t bits = 0;
  if (::getrandom(&bits, sizeof bits, 0) != static_cast<ssize_t>(sizeof bits)) {
    // Hardly ever happens; a clash is still caught by O_EXCL and retried.
    bits = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
           std::hash<std::thread::id>{}(std::this_thread::get_id());
  }
  return bits;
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

// A temporary's name carries this mark before the writer's process id, so that only
// this program's own temporaries are ever swept away.
constexpr std::string_view TEMPORARY_MARK = ".mirel.";
constexpr std::string_view TEMPORARY_EXTENSION = ".tmp";

constexpr std::string_view NOT_A_REGULAR_FILE = "not a regular file";

}  // namespace

std::string os_error_text(int error_number) {
  return std::generic_category().message(error_number);
}

std::string file_too_large_text(std::uint64_t limit) {
  std::string size;
  if (limit != 0 && limit % GiB == 0) {
    size = fmt::format("{} GiB", limit / GiB);
  } else if (limit != 0 && limit % MiB == 0) {
    size = fmt::format("{} MiB", limit / MiB);
  } else if (limit != 0 && limit % KiB == 0) {
    size = fmt::format("{} KiB", limit / KiB);
  } else {
    size = fmt::format("{} bytes", limit);
  }
  return "file too large (more than " + size + ")";
}

Result<std::string, std::string> read_whole_file(const std::filesystem::path& path,
                                                 std::uint64_t limit) {
  // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come; a
  // regular file ignores the flag.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) return fail(os_error_text(errno));
  struct stat metadata {};
  if (::fstat(fd.get(), &metadata) != 0) return fail(os_error_text(errno));
  if (S_ISDIR(metadata.st_mode)) return fail(os_error_text(EISDIR));
  if (!S_ISREG(metadata.st_mode)) return fail(std::string(NOT_A_REGULAR_FILE));
  const auto claimed = static_cast<std::uint64_t>(std::max<off_t>(metadata.st_size, 0));
  if (claimed > limit) return fail(file_too_large_text(limit));
  // The size is only a claim: a file may grow while it is read, and some (those of
  // /proc) claim none at all. One byte past the limit is enough to refuse the file.
  const std::uint64_t most = limit == UINT64_MAX ? limit : limit + 1;
  std::string content;
  // Room for the whole file at once spares a long file the copies of a growing text.
  content.reserve(static_cast<std::size_t>(claimed));
  char buffer[16384];
  while (content.size() < most) {
    const auto wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, most - content.size()));
    const ssize_t got = ::read(fd.get(), buffer, wanted);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    if (got == 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  if (content.size() > limit) return fail(file_too_large_text(limit));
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

std::filesystem::path temporary_path_for(const std::filesystem::path& path, pid_t writer,
                                         std::uint64_t bits) {
  const std::string suffix =
      fmt::format("{}{}.{:016x}{}", TEMPORARY_MARK, writer, bits, TEMPORARY_EXTENSION);
  std::string name = path.filename().string();
  // A long target name is cut so that the temporary's name stays a valid one.
  if (name.size() + suffix.size() > NAME_MAX) {
    name.resize(suffix.size() < NAME_MAX ? NAME_MAX - suffix.size() : 0);
  }
  auto result = path;
  result.replace_filename(name + suffix);
  return result;
}

std::optional<TemporaryName> parse_temporary_name(std::string_view file_name) {
  const bool maybe_cut = file_name.size() == NAME_MAX;
  if (!file_name.ends_with(TEMPORARY_EXTENSION)) return std::nullopt;
  file_name.remove_suffix(TEMPORARY_EXTENSION.size());
  // The 16 hex digits of the writer's bits and the dot before them.
  constexpr std::size_t BITS_DIGITS = 16;
  if (file_name.size() < BITS_DIGITS + 1) return std::nullopt;
  const auto bits = file_name.substr(file_name.size() - BITS_DIGITS);
  if (!std::all_of(bits.begin(), bits.end(),
                   [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); })) {
    return std::nullopt;
  }
  file_name.remove_suffix(BITS_DIGITS);
  if (!file_name.ends_with('.')) return std::nullopt;
  file_name.remove_suffix(1);
  const auto mark = file_name.rfind(TEMPORARY_MARK);
  if (mark == std::string_view::npos) return std::nullopt;
  const auto digits = file_name.substr(mark + TEMPORARY_MARK.size());
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (error != std::errc{} || end != digits.data() + digits.size() || pid <= 0 ||
      digits.front() == '0') {
    return std::nullopt;
  }
  return TemporaryName{file_name.substr(0, mark), pid, maybe_cut};
}

bool TemporaryTargets::covers(const TemporaryName& temporary) const {
  const auto is_target = [&temporary](std::string_view name) {
    return name == temporary.target ||
           (temporary.maybe_cut && !temporary.target.empty() && name.starts_with(temporary.target));
  };
  if (std::any_of(names.begin(), names.end(), is_target)) return true;
  return !extension.empty() && temporary.target.size() > extension.size() &&
         temporary.target.ends_with(extension);
}

bool is_abandoned_temporary(std::chrono::system_clock::duration age, bool writer_visible) {
  if (age > STALE_TEMPORARY_AGE) return true;
  return !writer_visible && age > ABANDONED_TEMPORARY_AGE;
}

void remove_stale_temporaries(const std::filesystem::path& folder,
                              const TemporaryTargets& targets) {
  const std::filesystem::path where = folder.empty() ? std::filesystem::path(".") : folder;
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(where.c_str()), &::closedir);
  if (!dir) return;
  const int dir_fd = ::dirfd(dir.get());
  const auto now = std::chrono::system_clock::now();
  while (const dirent* entry = ::readdir(dir.get())) {
    const auto temporary = parse_temporary_name(entry->d_name);
    if (!temporary || !targets.covers(*temporary)) continue;
    struct stat metadata {};
    if (::fstatat(dir_fd, entry->d_name, &metadata, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(metadata.st_mode)) {
      continue;
    }
    const auto age = now - std::chrono::system_clock::from_time_t(metadata.st_mtime);
    if (age <= ABANDONED_TEMPORARY_AGE) continue;
    // EPERM means the process exists under another user: it is alive. ESRCH only says
    // that this process cannot see it, which is_abandoned_temporary allows for.
    const bool writer_visible = !(::kill(temporary->writer, 0) != 0 && errno == ESRCH);
    if (is_abandoned_temporary(age, writer_visible)) ::unlinkat(dir_fd, entry->d_name, 0);
  }
}

namespace {

enum class Placing { Replace, CreateOnly };

// Moves the written temporary to `path` without replacing anything there. False when
// something is there already.
Result<bool, int> place_without_replacing(TemporaryFile& temporary,
                                          const std::filesystem::path& path) {
  if (::renameat2(AT_FDCWD, temporary.path().c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) ==
      0) {
    temporary.renamed();
    return true;
  }
  if (errno == EEXIST) return false;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return fail(errno);
  // A file system without the no-replace rename: a hard link refuses an existing name
  // in the same way; the temporary's own name then goes with its holder.
  if (::link(temporary.path().c_str(), path.c_str()) == 0) return true;
  if (errno == EEXIST) return false;
  return fail(errno);
}

Result<bool, StoreError> write_through_temporary(const std::filesystem::path& path,
                                                 std::string_view bytes,
                                                 std::filesystem::perms permissions,
                                                 Placing placing, FolderSweep sweep) {
  const auto parent = path.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return fail(io_error(path, os_error_text(ec.value())));
  }
  if (sweep == FolderSweep::Sweep) {
    remove_stale_temporaries(parent, TemporaryTargets{{path.filename().string()}, {}});
  }

  // A file being replaced keeps the mode its owner gave it (say 0600 for a private
  // file); only a new file takes `permissions` less the umask.
  std::optional<mode_t> kept_mode;
  if (struct stat existing{}; placing == Placing::Replace &&
                              ::lstat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
    kept_mode = existing.st_mode & 07777;
  }

  // Each call creates a file of its own, so that writers of one target never write
  // into, or rename away, one another's temporary.
  const auto mode = static_cast<mode_t>(permissions & std::filesystem::perms::mask);
  UniqueFd fd;
  std::filesystem::path temporary_path;
  for (int attempt = 1; !fd.valid(); ++attempt) {
    temporary_path = temporary_path_for(path, ::getpid(), unique_writer_bits());
    fd = UniqueFd(
        ::open(temporary_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd.valid() && (errno != EEXIST || attempt == CREATE_ATTEMPTS)) {
      return fail(io_error(path, os_error_text(errno)));
    }
  }
  TemporaryFile temporary(std::move(temporary_path));

  // Before any byte is written, so that private content is never readable by others.
  if (kept_mode && ::fchmod(fd.get(), *kept_mode) != 0) {
    return fail(io_error(path, os_error_text(errno)));
  }
  if (auto reason = write_all(fd.get(), bytes); !reason.empty()) {
    return fail(io_error(path, std::move(reason)));
  }
  if (const int error_number = fd.close_now(); error_number != 0) {
    return fail(io_error(path, os_error_text(error_number)));
  }
  if (placing == Placing::CreateOnly) {
    auto placed = place_without_replacing(temporary, path);
    if (!placed) return fail(io_error(path, os_error_text(placed.error())));
    return *placed;
  }
  if (::rename(temporary.path().c_str(), path.c_str()) != 0) {
    return fail(io_error(path, os_error_text(errno)));
  }
  temporary.renamed();
  return true;
}

}  // namespace

Result<void, StoreError> write_atomic(const std::filesystem::path& path, std::string_view bytes,
                                      std::filesystem::perms permissions, FolderSweep sweep) {
  auto written = write_through_temporary(path, bytes, permissions, Placing::Replace, sweep);
  if (!written) return fail(std::move(written.error()));
  return {};
}

Result<bool, StoreError> create_atomic(const std::filesystem::path& path, std::string_view bytes,
                                       std::filesystem::perms permissions) {
  return write_through_temporary(path, bytes, permissions, Placing::CreateOnly, FolderSweep::Skip);
}

}  // namespace mirel
