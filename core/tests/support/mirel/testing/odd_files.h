#pragma once
// Things that stand where a program expects a regular file (links that lead nowhere,
// FIFOs, folders, devices), and a bound on calls that might wait on them forever.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace mirel::testing {

/// One kind of entry in place of a regular file, with the reason a read gives for it.
struct OddEntry {
  std::string name;  // a readable case name
  enum class Kind { DanglingLink, LinkLoop, Fifo, LinkToFifo, Folder, Device } kind;
  std::string error;  // the read's error text
};

/// Case names, never a dump of the bytes, in test names and messages.
inline void PrintTo(const OddEntry& entry, std::ostream* out) { *out << entry.name; }

/// Every kind, for tables of cases.
inline std::vector<OddEntry> odd_entries() {
  return {
      {"DanglingLink", OddEntry::Kind::DanglingLink, "No such file or directory"},
      {"LinkLoop", OddEntry::Kind::LinkLoop, "Too many levels of symbolic links"},
      {"Fifo", OddEntry::Kind::Fifo, "not a regular file"},
      {"LinkToFifo", OddEntry::Kind::LinkToFifo, "not a regular file"},
      {"Folder", OddEntry::Kind::Folder, "Is a directory"},
      {"Device", OddEntry::Kind::Device, "not a regular file"},
  };
}

/// The kinds that a careless reader waits on forever or takes for a missing file.
inline std::vector<OddEntry> blocking_or_dangling_entries() {
  std::vector<OddEntry> kept;
  for (auto& entry : odd_entries()) {
    if (entry.kind != OddEntry::Kind::Folder) kept.push_back(std::move(entry));
  }
  return kept;
}

/// The kinds that are not regular files and that a careless reader waits on or reads
/// as if they were.
inline std::vector<OddEntry> non_regular_entries() {
  std::vector<OddEntry> kept;
  for (auto& entry : blocking_or_dangling_entries()) {
    if (entry.kind != OddEntry::Kind::DanglingLink && entry.kind != OddEntry::Kind::LinkLoop) {
      kept.push_back(std::move(entry));
    }
  }
  return kept;
}

/// The FIFO kinds alone: what a reader that opens without O_NONBLOCK waits on forever.
inline std::vector<OddEntry> fifo_entries() {
  std::vector<OddEntry> kept;
  for (auto& entry : odd_entries()) {
    if (entry.kind == OddEntry::Kind::Fifo || entry.kind == OddEntry::Kind::LinkToFifo) {
      kept.push_back(std::move(entry));
    }
  }
  return kept;
}

/// The FIFO that `at` leads to when it is of a FIFO kind; a bounded call opens it to
/// release a reader that waits on it.
inline std::filesystem::path fifo_of(const std::filesystem::path& at) {
  return at.string() + ".fifo";
}

/// Puts an entry of `kind` at `at`; the folder must exist, `at` must not.
inline void make_odd_entry(OddEntry::Kind kind, const std::filesystem::path& at) {
  namespace fs = std::filesystem;
  switch (kind) {
    case OddEntry::Kind::DanglingLink:
      fs::create_symlink(at.parent_path() / "not-mounted-yet" / at.filename(), at);
      return;
    case OddEntry::Kind::LinkLoop:
      fs::create_symlink(at.string() + ".loop", at);
      fs::create_symlink(at, at.string() + ".loop");
      return;
    case OddEntry::Kind::Fifo:
      if (::mkfifo(at.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
      return;
    case OddEntry::Kind::LinkToFifo:
      if (::mkfifo(fifo_of(at).c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
      fs::create_symlink(fifo_of(at), at);
      return;
    case OddEntry::Kind::Folder:
      fs::create_directory(at);
      return;
    case OddEntry::Kind::Device:
      fs::create_symlink("/dev/null", at);
      return;
  }
}

/// A text that changes when the entry at `at` is replaced or changed in kind.
inline std::string entry_description(const std::filesystem::path& at) {
  namespace fs = std::filesystem;
  const auto status = fs::symlink_status(at);
  std::string text = std::to_string(static_cast<int>(status.type()));
  if (fs::is_symlink(status)) text += " -> " + fs::read_symlink(at).string();
  return text;
}

/// Runs `call` on a thread of its own and waits for it at most `bound`. A call still
/// running then is released by opening each of `fifos` for writing, which ends a
/// reader's wait on it, and the result is nullopt: the call blocked.
template <class F>
std::optional<std::invoke_result_t<F>> call_within(
    std::vector<std::filesystem::path> fifos, F call,
    std::chrono::seconds bound = std::chrono::seconds(30)) {
  using R = std::invoke_result_t<F>;
  std::packaged_task<R()> task(std::move(call));
  auto result = task.get_future();
  std::thread runner(std::move(task));
  if (result.wait_for(bound) == std::future_status::ready) {
    runner.join();
    return result.get();
  }
  while (result.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    for (const auto& fifo : fifos) {
      const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    }
  }
  runner.join();
  return std::nullopt;
}

}  // namespace mirel::testing
