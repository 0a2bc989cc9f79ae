#pragma once
// Where the run's text goes: standard output and standard error in the program, a
// string in tests. A write that fails says so, so that a closed pipe is noticed.
#include <string>
#include <string_view>

namespace mirel {

class TextSink {
 public:
  virtual ~TextSink() = default;
  /// Writes all of `text`; false when it could not be written.
  [[nodiscard]] virtual bool write(std::string_view text) = 0;
  /// The reason of the last failed write.
  [[nodiscard]] virtual std::string error_text() const = 0;
};

/// Writes straight to a file descriptor the process does not own (1 or 2), unbuffered,
/// so that each line leaves at the moment its step happens.
class FdSink final : public TextSink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  [[nodiscard]] bool write(std::string_view text) override;
  [[nodiscard]] std::string error_text() const override { return error_; }

 private:
  int fd_;
  std::string error_;
};

}  // namespace mirel
