#pragma once
// A library's chatter kept off standard error.
#include <glib.h>

namespace mirel::app::gtk {

/// While it lives, a library's warnings, messages and notes in `domain` reach standard
/// error only as debug messages of that domain (shown when G_MESSAGES_DEBUG names it).
class QuietLogDomain {
 public:
  explicit QuietLogDomain(const char* domain);
  QuietLogDomain(const QuietLogDomain&) = delete;
  QuietLogDomain& operator=(const QuietLogDomain&) = delete;
  ~QuietLogDomain();

 private:
  const char* domain_;
  guint handler_;
};

}  // namespace mirel::app::gtk
