#pragma once
// An outcome told exactly once, however many ways there are to reach it (an answer, a time
// limit, a withdrawal, the end of the loop): the first one told wins, later ones are
// dropped.
#include <functional>
#include <optional>
#include <utility>

namespace mirel::app::gtk {

template <typename Outcome>
class SayOnce {
 public:
  SayOnce() = default;
  /// `unsaid`, when given, is told by the destructor if nothing was told before, so that
  /// whoever waits is never left waiting.
  explicit SayOnce(std::function<void(Outcome)> tell, std::optional<Outcome> unsaid = std::nullopt)
      : tell_(std::move(tell)), unsaid_(std::move(unsaid)) {}
  SayOnce(SayOnce&& other) noexcept
      : tell_(std::exchange(other.tell_, nullptr)), unsaid_(std::exchange(other.unsaid_, {})) {}
  SayOnce& operator=(SayOnce&& other) noexcept {
    if (this != &other) {
      say_unsaid();
      tell_ = std::exchange(other.tell_, nullptr);
      unsaid_ = std::exchange(other.unsaid_, {});
    }
    return *this;
  }
  SayOnce(const SayOnce&) = delete;
  SayOnce& operator=(const SayOnce&) = delete;
  ~SayOnce() { say_unsaid(); }

  /// Whether nothing has been told yet.
  [[nodiscard]] bool waiting() const { return static_cast<bool>(tell_); }

  /// Tells `outcome` unless something was told already. The callback is let go of before
  /// it runs, so it may end whatever holds this.
  void operator()(Outcome outcome) {
    auto tell = std::exchange(tell_, nullptr);
    unsaid_.reset();
    if (tell) tell(std::move(outcome));
  }

  /// Nothing will be told, not even `unsaid`.
  void forget() {
    tell_ = nullptr;
    unsaid_.reset();
  }

 private:
  void say_unsaid() {
    if (tell_ && unsaid_) (*this)(std::move(*unsaid_));
  }

  std::function<void(Outcome)> tell_;
  std::optional<Outcome> unsaid_;
};

}  // namespace mirel::app::gtk
