/*
 * Turns a library's warnings, messages and info notes in one log domain into debug messages of
 * that domain for as long as the object lives.
 */
#include "tray/quiet_log_domain.h"

namespace mirel::app::gtk {
namespace {

void as_debug_message(const gchar* domain, GLogLevelFlags, const gchar* message, gpointer) {
  g_log_default_handler(domain, G_LOG_LEVEL_DEBUG, message, nullptr);
}

}  // namespace

// The domain pointer is kept for the destructor, so its text must outlive the object; errors and
// criticals are not in the mask and keep their usual handling.
QuietLogDomain::QuietLogDomain(const char* domain)
    : domain_(domain),
      handler_(
          g_log_set_handler(domain,
                            static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE |
                                                        G_LOG_LEVEL_INFO | G_LOG_FLAG_RECURSION),
                            &as_debug_message, nullptr)) {}

QuietLogDomain::~QuietLogDomain() { g_log_remove_handler(domain_, handler_); }

}  // namespace mirel::app::gtk
