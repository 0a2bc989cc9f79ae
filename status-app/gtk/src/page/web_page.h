#pragma once
// The web view that shows the dashboard: its page files served from memory by the
// "mirel" scheme, its stored data kept across restarts, the bridge script injected
// before the page runs, every navigation away from the page refused, and its process
// started again when it dies, unless it keeps dying.
#include <webkit2/webkit2.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gobject_ptr.h"
#include "page/bridge.h"
#include "page/page_restarts.h"
#include "window_drag.h"

namespace mirel::app::gtk {

/// Answers one bridge request of the page: the reply's JSON text, or an error text.
using BridgeHandler =
    std::function<Result<std::string, std::string>(const BridgeRequest&, const PointerPress&)>;

#ifdef MIREL_SHELL_CONTROL
/// How the page's process is doing, for the test build's reports.
struct PageHealth {
  int restarts_in_a_row = 0;
  bool steady = false;
  bool given_up = false;
  std::size_t long_replies_held = 0;
};
#endif

class WebPage {
 public:
  /// Fails when the bridge script cannot be built in. `product_name` is what a notice
  /// tells the user to quit once the page cannot be kept running.
  static Result<std::unique_ptr<WebPage>, std::string> create(BridgeHandler handler,
                                                              std::string product_name);
  WebPage(const WebPage&) = delete;
  WebPage& operator=(const WebPage&) = delete;
  ~WebPage();

  /// The window's content: the web view, or the notice that took its place.
  [[nodiscard]] GtkWidget* widget() const { return GTK_WIDGET(stack_.get()); }
#ifdef MIREL_SHELL_CONTROL
  [[nodiscard]] PageHealth health() const;
  /// Sends on the long replies held after their first piece, and holds none from now on.
  void release_long_replies();
#endif
  /// Loads the built-in page file `name` ("index.html").
  void load(std::string_view name);
  /// Runs `script` in the page without waiting for it.
  void evaluate(const std::string& script);
  /// Runs `script` in the page; `done` follows once the page has run it or it failed.
  void evaluate(const std::string& script, std::function<void()> done);
  /// Runs `body` as the body of an async function in the page and hands over the JSON text
  /// of what it returns (awaited), or the error it throws.
  void call_async(const std::string& body,
                  std::function<void(Result<std::string, std::string>)> done);

 private:
  WebPage(BridgeHandler handler, std::string product_name);

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer);
  static gboolean on_message(WebKitUserContentManager* manager, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);
  static gboolean on_button_press(GtkWidget* widget, GdkEventButton* event, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static void on_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                    gpointer self);
  /// Escape on the notice that took the given-up page's place.
  static gboolean on_notice_key(GtkWidget* widget, GdkEventKey* event, gpointer self);
  struct PiecedReply;
  /// Hands the page `text`, too long for one message, in pieces; `reply` then answers with
  /// the number they were gathered under.
  void reply_in_pieces(std::string text, JSCContext* context, WebKitScriptMessageReply* reply);
  void send_reply_piece(const std::shared_ptr<PiecedReply>& pieced);
  /// Once the page has both loaded and spoken through the bridge, it counts as ready.
  void note_ready_if_started();
  void give_up(const char* reason);

  BridgeHandler handler_;
  std::string product_name_;
  GPtr<GtkStack> stack_;
  GPtr<WebKitWebContext> context_;
  GPtr<WebKitUserContentManager> content_;
  GPtr<WebKitWebView> view_;
  PointerPress last_press_;
  PageRestarts restarts_;
  bool loaded_ = false;  // since the last load started
  bool spoke_ = false;   // the page sent a bridge message since the last load started
  std::vector<SignalConnection> signals_;
  std::uint64_t next_reply_id_ = 0;
#ifdef MIREL_SHELL_CONTROL
  bool holding_long_replies_ = false;
  std::vector<std::shared_ptr<PiecedReply>> held_replies_;
#endif
  /// Pending page callbacks hold it weakly: a callback after this page is gone does nothing.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace mirel::app::gtk
