// The GTK shell on its own, driven by scripted handlers, for the tests that run it on a
// desktop of their own. The page invokes:
//   echo {...}         replies with its arguments
//   fail               fails with "failed on purpose"
//   events             replies with the events recorded since the last ask, and forgets them
//   shell {call, ...}  makes one request of the shell (see `call` below) and replies with
//                      {"ok": true, "value": ...} or {"ok": false, "error": "..."}
//   thread {call, ...} the same from a new thread; the answer arrives as "probe:thread"
// A "shell" call of "shortcut" registers a global shortcut and answers with its first
// outcome; "shortcut_async" answers at once. Every outcome, later ones too, is recorded as
// an event {"type": "shortcut_outcome", "ok", "error" | "keys", "desktop_keys", ...}.
// A "shell" call of "emit_latest_burst" {event, first, count} has another thread offer
// payloads {"n": first}, ..., {"n": first + count - 1} with emit_latest one after another
// while the loop thread waits for it, so that none of them can reach the page before the
// last is offered.
// Every other command is unknown. The shell's events (window, tray, menu, shortcut) are
// recorded for "events". PROBE_SETUP_ERROR makes the setup fail with its text.
#include <glib.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>
#include <vector>

#include "mirel/app/gtk_shell.h"

namespace {

using mirel::app::CloseAction;
using mirel::app::CommandReply;
using mirel::app::MenuEntry;
using mirel::app::Shell;
using mirel::app::ShellResult;
using mirel::app::TrayEvent;
using mirel::app::WindowEvent;
using nlohmann::json;

const char* name(WindowEvent::Kind kind) {
  switch (kind) {
    case WindowEvent::Kind::Moved:
      return "Moved";
    case WindowEvent::Kind::Resized:
      return "Resized";
    case WindowEvent::Kind::CloseRequested:
      return "CloseRequested";
    case WindowEvent::Kind::Focused:
      return "Focused";
    case WindowEvent::Kind::Other:
      return "Other";
  }
  return "?";
}

json describe(const TrayEvent& event) {
  static const char* kinds[] = {"Click", "DoubleClick", "Enter", "Move", "Leave"};
  static const char* buttons[] = {"Left", "Right", "Middle"};
  return {{"type", "tray"},
          {"kind", kinds[static_cast<int>(event.kind)]},
          {"button", buttons[static_cast<int>(event.button)]},
          {"state", event.state == mirel::app::ButtonState::Down ? "Down" : "Up"}};
}

const char* name(mirel::app::ShortcutOutcome::Keys keys) {
  using Keys = mirel::app::ShortcutOutcome::Keys;
  switch (keys) {
    case Keys::Asked:
      return "asked";
    case Keys::Other:
      return "other";
    case Keys::Unread:
      return "unread";
    case Keys::NoneKept:
      return "none";
  }
  return "?";
}

// A registration's outcome as the "shortcut" call answers it.
json describe(const mirel::app::ShortcutOutcome& outcome) {
  using Kind = mirel::app::ShortcutOutcome::Kind;
  if (outcome.is_bound()) {
    return {{"ok", true},
            {"value", nullptr},
            {"keys", name(outcome.keys)},
            {"desktop_keys", outcome.desktop_keys}};
  }
  return {{"ok", false},
          {"error", outcome.why},
          {"declined", outcome.kind == Kind::Declined},
          {"withdrawn", outcome.kind == Kind::Withdrawn}};
}

class Probe {
 public:
  explicit Probe(Shell& shell) : shell_(shell) {}
  ~Probe() {
    for (auto& thread : threads_) thread.join();
  }

  void record(json event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }

  std::optional<CommandReply> command(std::string_view command, const json& args) {
    if (command == "echo") return args.dump();
    if (command == "fail") return mirel::fail(std::string("failed on purpose"));
    if (command == "events") {
      std::lock_guard lock(mutex_);
      json taken = std::move(events_);
      events_ = json::array();
      return taken.dump();
    }
    if (command == "shell") return call(args).dump();
    if (command == "thread") {
      threads_.emplace_back([this, args] {
        const json answer = call(args);
        (void)shell_.emit("probe:thread", answer.dump());
      });
      return std::string("null");
    }
    return std::nullopt;
  }

  CloseAction close_action() const {
    return prevent_close_ ? CloseAction::Prevent : CloseAction::Proceed;
  }

 private:
  static json done(const ShellResult& result) {
    if (!result) return {{"ok", false}, {"error", result.error()}};
    return {{"ok", true}, {"value", nullptr}};
  }
  template <class T, class F>
  static json value(const mirel::app::ShellValue<T>& result, F&& to_json) {
    if (!result) return {{"ok", false}, {"error", result.error()}};
    return {{"ok", true}, {"value", to_json(*result)}};
  }

  json call(const json& args) {
    const std::string call = args.value("call", "");
    if (call == "emit") {
      return done(shell_.emit(args.value("event", ""), args.value("payload", "")));
    }
    if (call == "emit_latest") {
      return done(shell_.emit_latest(args.value("event", ""), args.value("payload", "")));
    }
    if (call == "emit_latest_burst") {
      ShellResult result;
      std::thread burst([&] {
        const int first = args.value("first", 0);
        for (int n = first; n < first + args.value("count", 0) && result; ++n) {
          result = shell_.emit_latest(args.value("event", ""), json{{"n", n}}.dump());
        }
      });
      burst.join();
      return done(result);
    }
    if (call == "monitors") {
      return value(shell_.monitors(), [](const auto& monitors) {
        json list = json::array();
        for (const auto& m : monitors) {
          list.push_back({{"x", m.x}, {"y", m.y}, {"width", m.width}, {"height", m.height}});
        }
        return list;
      });
    }
    if (call == "create_tray") {
      mirel::app::TrayDescription tray;
      tray.id = args.value("id", "main");
      tray.tooltip = args.value("tooltip", "");
      tray.menu_on_left_click = args.value("menu_on_left_click", false);
      for (const json& entry : args.value("menu", json::array())) {
        const std::string kind = entry.value("kind", "item");
        tray.menu.push_back(MenuEntry{kind == "check"       ? MenuEntry::Kind::Check
                                      : kind == "separator" ? MenuEntry::Kind::Separator
                                                            : MenuEntry::Kind::Item,
                                      entry.value("id", ""), entry.value("label", ""),
                                      entry.value("checked", false)});
      }
      return done(shell_.create_tray(tray));
    }
    if (call == "tooltip") {
      return done(shell_.set_tray_tooltip(args.value("id", "main"), args.value("text", "")));
    }
    if (call == "set_checked") {
      return done(shell_.set_menu_checked(args.value("id", ""), args.value("checked", false)));
    }
    if (call == "checked") {
      return value(shell_.menu_checked(args.value("id", "")), [](bool on) { return json(on); });
    }
    if (call == "shortcut" || call == "shortcut_async") {
      const mirel::app::Shortcut shortcut{args.value("ctrl", false), args.value("shift", false),
                                          args.value("alt", false), args.value("super", false),
                                          args.value("key", "")};
      // Every outcome is recorded as an event, the first and those of the shell's own later
      // registrations alike. "shortcut" turns the loop this call runs on until the first is
      // in, so that a test sees it as this call's reply; "shortcut_async" returns at once.
      auto first = std::make_shared<std::optional<json>>();
      shell_.register_shortcut(
          shortcut,
          [this](mirel::app::ShortcutState state) {
            record(
                {{"type", "shortcut"},
                 {"state", state == mirel::app::ShortcutState::Pressed ? "Pressed" : "Released"}});
          },
          [this, first](const mirel::app::ShortcutOutcome& told) {
            json outcome = describe(told);
            if (!*first) *first = outcome;
            outcome["type"] = "shortcut_outcome";
            record(std::move(outcome));
          });
      if (call == "shortcut_async") return done({});
      while (!*first) g_main_context_iteration(nullptr, TRUE);
      return **first;
    }
    if (call == "unregister_shortcuts") return done(shell_.unregister_all_shortcuts());
    if (call == "exit") {
      shell_.exit(args.value("status", 0));
      return done({});
    }
    if (call == "prevent_close") {
      prevent_close_ = args.value("prevent", true);
      return done({});
    }
    return window_call(call, args);
  }

  json window_call(const std::string& call, const json& args) {
    auto window = shell_.window(args.value("label", "main"));
    if (!window) return {{"ok", false}, {"error", "no window"}};
    if (call == "show") return done(window->show());
    if (call == "hide") return done(window->hide());
    if (call == "focus") return done(window->set_focus());
    if (call == "unminimize") return done(window->unminimize());
    if (call == "keep_above") return done(window->set_always_on_top(args.value("on", true)));
    if (call == "all_workspaces") {
      return done(window->set_visible_on_all_workspaces(args.value("on", true)));
    }
    if (call == "skip_taskbar") return done(window->set_skip_taskbar(args.value("skip", true)));
    if (call == "size_physical") {
      return done(window->set_size_physical({args.value("width", 0u), args.value("height", 0u)}));
    }
    if (call == "size_logical") {
      return done(window->set_size_logical(args.value("width", 0.0), args.value("height", 0.0)));
    }
    if (call == "position")
      return done(window->set_position_physical({args.value("x", 0), args.value("y", 0)}));
    if (call == "center") return done(window->center());
    if (call == "outer_position") {
      return value(window->outer_position(), [](auto p) { return json{{"x", p.x}, {"y", p.y}}; });
    }
    if (call == "outer_size") {
      return value(window->outer_size(), [](auto s) {
        return json{{"width", s.width}, {"height", s.height}};
      });
    }
    if (call == "is_visible") return value(window->is_visible(), [](bool b) { return json(b); });
    if (call == "is_focused") return value(window->is_focused(), [](bool b) { return json(b); });
    return {{"ok", false}, {"error", "unknown call " + call}};
  }

  Shell& shell_;
  std::mutex mutex_;
  json events_ = json::array();
  std::vector<std::thread> threads_;  // loop thread only
  bool prevent_close_ = false;
};

}  // namespace

int main() {
  auto shell = mirel::app::make_gtk_shell();
  int status = 0;
  {
    Probe probe(*shell);
    mirel::app::ShellHandlers handlers;
    handlers.setup = []() -> ShellResult {
      if (const char* error = std::getenv("PROBE_SETUP_ERROR"))
        return mirel::fail(std::string(error));
      return {};
    };
    handlers.window_event = [&](const WindowEvent& event) {
      json recorded{{"type", "window"}, {"kind", name(event.kind)}};
      if (event.kind == WindowEvent::Kind::Focused) recorded["focused"] = event.focused;
      probe.record(std::move(recorded));
      return event.kind == WindowEvent::Kind::CloseRequested ? probe.close_action()
                                                             : CloseAction::Proceed;
    };
    handlers.command = [&](std::string_view name, const json& args) {
      return probe.command(name, args);
    };
    handlers.tray_event = [&](const TrayEvent& event) { probe.record(describe(event)); };
    handlers.menu_event = [&](std::string_view id) {
      probe.record({{"type", "menu"}, {"id", std::string(id)}});
    };
    auto result = shell->run(mirel::app::AppDescription{}, std::move(handlers));
    if (!result) {
      std::cerr << "shell error: " << result.error() << std::endl;
      status = 70;
    } else {
      status = *result;
    }
  }
  return status;
}
