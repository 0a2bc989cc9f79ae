#pragma once
// Ownership of GObjects and signal handlers: every GTK, GDK or WebKit object the shell
// keeps has exactly one owner, and every handler is disconnected before its target dies.
#include <glib-object.h>

#include <memory>
#include <utility>

namespace mirel::app::gtk {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

/// A strong reference to a GObject, released once.
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

/// Takes over a reference the caller already owns (a *_new result that is not floating).
template <class T>
[[nodiscard]] GPtr<T> adopt(T* object) {
  return GPtr<T>(object);
}

/// Takes a new reference; sinks a floating one, so widgets end with exactly one owner.
template <class T>
[[nodiscard]] GPtr<T> retain(T* object) {
  return GPtr<T>(static_cast<T*>(g_object_ref_sink(object)));
}

struct VariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};

/// A strong reference to a GVariant (sink a floating one before handing it over).
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

/// One signal handler, disconnected when this goes away. It keeps its instance alive, so
/// the disconnection never touches a finalised object.
class SignalConnection {
 public:
  SignalConnection() = default;
  SignalConnection(gpointer instance, const char* signal, GCallback callback, gpointer data)
      : instance_(G_OBJECT(g_object_ref(instance))),
        id_(g_signal_connect(instance, signal, callback, data)) {}
  SignalConnection(SignalConnection&& other) noexcept
      : instance_(std::exchange(other.instance_, nullptr)), id_(std::exchange(other.id_, 0)) {}
  SignalConnection& operator=(SignalConnection&& other) noexcept {
    if (this != &other) {
      reset();
      instance_ = std::exchange(other.instance_, nullptr);
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  SignalConnection(const SignalConnection&) = delete;
  SignalConnection& operator=(const SignalConnection&) = delete;
  ~SignalConnection() { reset(); }

  void reset() {
    if (instance_ == nullptr) return;
    if (id_ != 0 && g_signal_handler_is_connected(instance_, id_)) {
      g_signal_handler_disconnect(instance_, id_);
    }
    g_object_unref(instance_);
    instance_ = nullptr;
    id_ = 0;
  }

  /// Runs `change` with the handler blocked, for changes the handler must not report.
  template <class F>
  void blocked(F&& change) const {
    g_signal_handler_block(instance_, id_);
    std::forward<F>(change)();
    g_signal_handler_unblock(instance_, id_);
  }

 private:
  GObject* instance_ = nullptr;
  gulong id_ = 0;
};

}  // namespace mirel::app::gtk
