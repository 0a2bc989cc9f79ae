#include "page/web_page.h"

#include <malloc.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "built_in_files.h"
#include "page/page_notice.h"
#include "page/web_data_dir.h"

namespace mirel::app::gtk {
namespace {

constexpr const char* kScheme = "mirel";
constexpr std::string_view kPageOrigin = "mirel://app/";
constexpr const char* kMessageChannel = "mirelNative";
// A page process that keeps dying is not restarted for ever: this many times in a row at
// most, where a page that loaded, answered and then ran for kSteadyAfter breaks the row.
// A crash loop dies within seconds of loading; a page the out-of-memory killer takes now
// and then, even every twenty seconds, is still worth bringing back.
constexpr int kMaxRestarts = 3;
constexpr std::chrono::milliseconds kSteadyAfter = std::chrono::seconds(10);

#ifdef MIREL_SHELL_CONTROL
// Test builds only: tests shorten the time a page must run to count as steady.
constexpr const char* kSteadyAfterVariable = "MIREL_SHELL_PAGE_STEADY_MS";
// Test builds only: when set, a long reply stops after its first piece until the test
// releases it, so that a test can have the program publish while one is on its way.
constexpr const char* kHoldLongRepliesVariable = "MIREL_SHELL_HOLD_LONG_REPLIES";
#endif

std::chrono::milliseconds steady_after() {
#ifdef MIREL_SHELL_CONTROL
  if (const char* text = std::getenv(kSteadyAfterVariable); text != nullptr && *text != '\0') {
    return std::chrono::milliseconds(std::strtoll(text, nullptr, 10));
  }
#endif
  return kSteadyAfter;
}

/// "10 s", or "1500 ms" for a time that is not in whole seconds.
std::string duration_text(std::chrono::milliseconds time) {
  if (time.count() % 1000 == 0) return std::to_string(time.count() / 1000) + " s";
  return std::to_string(time.count()) + " ms";
}

const char* termination_text(WebKitWebProcessTerminationReason reason) {
  return reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "out of memory" : "crashed";
}

GPtr<WebKitWebsiteDataManager> data_manager() {
  auto data = web_data_dir();
  if (!data) return adopt(webkit_website_data_manager_new_ephemeral());
  auto cache = web_cache_dir();
  const std::string cache_text = cache ? cache->string() : (*data / "cache").string();
  return adopt(webkit_website_data_manager_new(
      "base-data-directory", data->c_str(), "base-cache-directory", cache_text.c_str(), nullptr));
}

std::string take_string(char* text) {
  std::string out = text != nullptr ? text : "";
  g_free(text);
  return out;
}

struct AsyncCall {
  std::function<void(Result<std::string, std::string>)> done;
};

void on_async_call_done(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<AsyncCall> call(static_cast<AsyncCall*>(data));
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value == nullptr) {
    std::string message = error->message;
    g_error_free(error);
    call->done(fail(std::move(message)));
    return;
  }
  std::string json =
      jsc_value_is_undefined(value) ? "null" : take_string(jsc_value_to_json(value, 0));
  g_object_unref(value);
  call->done(json.empty() ? std::string("null") : std::move(json));
}

}  // namespace

Result<std::unique_ptr<WebPage>, std::string> WebPage::create(BridgeHandler handler,
                                                              std::string product_name) {
  auto script = built_in_file("bridge.js");
  if (!script) return fail(script.error());
  std::unique_ptr<WebPage> page(new WebPage(std::move(handler), std::move(product_name)));
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(script->get(), &size));
  const std::string source(data, size);
  WebKitUserScript* user_script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(page->content_.get(), user_script);
  webkit_user_script_unref(user_script);
  return page;
}

WebPage::WebPage(BridgeHandler handler, std::string product_name)
    : handler_(std::move(handler)),
      product_name_(std::move(product_name)),
      stack_(retain(GTK_STACK(gtk_stack_new()))),
      content_(adopt(webkit_user_content_manager_new())),
      restarts_(kMaxRestarts, steady_after()) {
#ifdef MIREL_SHELL_CONTROL
  const char* hold = std::getenv(kHoldLongRepliesVariable);
  holding_long_replies_ = hold != nullptr && *hold != '\0';
#endif
  auto manager = data_manager();
  context_ = adopt(webkit_web_context_new_with_website_data_manager(manager.get()));
  // The page shows text that comes from GitHub: its process runs in WebKit's sandbox.
  webkit_web_context_set_sandbox_enabled(context_.get(), TRUE);
  webkit_web_context_register_uri_scheme(context_.get(), kScheme, &WebPage::on_scheme_request,
                                         nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
  // Secure and CORS-enabled, so the page's ES modules load from the scheme.
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  webkit_user_content_manager_register_script_message_handler_with_reply(content_.get(),
                                                                         kMessageChannel, nullptr);
  signals_.emplace_back(content_.get(), "script-message-with-reply-received::mirelNative",
                        G_CALLBACK(&WebPage::on_message), this);

  // One small page from memory: no cache of other pages or their resources is worth its
  // memory.
  webkit_web_context_set_cache_model(context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  view_ = retain(WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                              "user-content-manager", content_.get(), nullptr)));
  const GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(view_.get(), &clear);
  signals_.emplace_back(view_.get(), "decide-policy", G_CALLBACK(&WebPage::on_decide_policy), this);
  signals_.emplace_back(view_.get(), "create", G_CALLBACK(&WebPage::on_create), this);
  signals_.emplace_back(view_.get(), "button-press-event", G_CALLBACK(&WebPage::on_button_press),
                        this);
  signals_.emplace_back(view_.get(), "load-changed", G_CALLBACK(&WebPage::on_load_changed), this);
  signals_.emplace_back(view_.get(), "web-process-terminated",
                        G_CALLBACK(&WebPage::on_process_terminated), this);
  gtk_container_add(GTK_CONTAINER(stack_.get()), GTK_WIDGET(view_.get()));
  gtk_widget_show(GTK_WIDGET(view_.get()));
}

WebPage::~WebPage() {
  signals_.clear();
  webkit_user_content_manager_unregister_script_message_handler(content_.get(), kMessageChannel);
}

void WebPage::load(std::string_view name) {
  const std::string uri = std::string(kPageOrigin) + std::string(name);
  webkit_web_view_load_uri(view_.get(), uri.c_str());
}

#ifdef MIREL_SHELL_CONTROL
PageHealth WebPage::health() const {
  return PageHealth{restarts_.restarts_in_a_row(), restarts_.steady(PageRestarts::Clock::now()),
                    restarts_.given_up(), held_replies_.size()};
}

void WebPage::release_long_replies() {
  holding_long_replies_ = false;
  auto held = std::move(held_replies_);
  held_replies_.clear();
  for (const auto& pieced : held) send_reply_piece(pieced);
}
#endif

void WebPage::evaluate(const std::string& script) {
  if (restarts_.given_up()) return;  // no process is left to run it
  webkit_web_view_evaluate_javascript(view_.get(), script.data(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

void WebPage::evaluate(const std::string& script, std::function<void()> done) {
  if (restarts_.given_up()) {
    done();
    return;
  }
  auto* call = new std::function<void()>(std::move(done));
  webkit_web_view_evaluate_javascript(
      view_.get(), script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void()>> done(static_cast<std::function<void()>*>(data));
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
        if (value != nullptr) g_object_unref(value);
        if (error != nullptr) g_error_free(error);
        (*done)();
      },
      call);
}

void WebPage::call_async(const std::string& body,
                         std::function<void(Result<std::string, std::string>)> done) {
  if (restarts_.given_up()) {
    done(fail(std::string("the page has stopped for good")));
    return;
  }
  auto* call = new AsyncCall{std::move(done)};
  webkit_web_view_call_async_javascript_function(view_.get(), body.data(),
                                                 static_cast<gssize>(body.size()), nullptr, nullptr,
                                                 nullptr, nullptr, &on_async_call_done, call);
}

void WebPage::on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto bytes = uri.starts_with(kPageOrigin)
                   ? page_file(path != nullptr ? path : "")
                   : Result<BytesPtr, std::string>(fail("no page at " + uri));
  if (!bytes) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, bytes.error().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes->get());
  const std::string mime(page_file_mime_type(path));
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes->get())));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  // The type also as a header, so that the page's own requests see it like any server's.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", mime.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

gboolean WebPage::on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self) {
  auto* page = static_cast<WebPage*>(self);
  page->spoke_ = true;
  page->note_ready_if_started();
  Result<std::string, std::string> answer = fail(std::string("bad bridge message: not text"));
  if (jsc_value_is_string(value)) {
    auto request = parse_bridge_message(take_string(jsc_value_to_string(value)));
    answer = request ? page->handler_(*request, page->last_press_) : fail(request.error());
  }
  if (answer && answer->size() > EMIT_PIECE_BYTES) {
    // One message would hold the whole text several times over in this process (as a
    // script string, kept until a collection, and as the message); in pieces it never does.
    page->reply_in_pieces(std::move(*answer), jsc_value_get_context(value), reply);
  } else if (answer) {
    JSCValue* text = jsc_value_new_string(jsc_value_get_context(value), answer->c_str());
    webkit_script_message_reply_return_value(reply, text);
    g_object_unref(text);
  } else {
    webkit_script_message_reply_return_error_message(reply, answer.error().c_str());
  }
  return TRUE;
}

struct WebPage::PiecedReply {
  struct ReplyUnref {
    void operator()(WebKitScriptMessageReply* reply) const {
      webkit_script_message_reply_unref(reply);
    }
  };
  std::string text;
  std::uint64_t id = 0;
  GPtr<JSCContext> context;
  std::unique_ptr<WebKitScriptMessageReply, ReplyUnref> reply;
  std::size_t offset = 0;  // of the next piece in `text`
  std::size_t index = 0;   // of the next piece
};

void WebPage::reply_in_pieces(std::string text, JSCContext* context,
                              WebKitScriptMessageReply* reply) {
  auto pieced = std::make_shared<PiecedReply>();
  pieced->text = std::move(text);
  pieced->id = next_reply_id_++;
  pieced->context = GPtr<JSCContext>(JSC_CONTEXT(g_object_ref(context)));
  pieced->reply.reset(webkit_script_message_reply_ref(reply));
  send_reply_piece(pieced);
}

void WebPage::send_reply_piece(const std::shared_ptr<PiecedReply>& pieced) {
#ifdef MIREL_SHELL_CONTROL
  if (holding_long_replies_ && pieced->index > 0) {
    held_replies_.push_back(pieced);
    return;
  }
#endif
  if (pieced->offset >= pieced->text.size()) {
    std::string().swap(pieced->text);
    JSCValue* id = jsc_value_new_number(pieced->context.get(), static_cast<double>(pieced->id));
    webkit_script_message_reply_return_value(pieced->reply.get(), id);
    g_object_unref(id);
    // The reply's text was the largest block of the start; glibc would keep its pages for
    // allocations that may never come.
    malloc_trim(0);
    return;
  }
  const std::size_t end = piece_end(pieced->text, pieced->offset, EMIT_PIECE_BYTES);
  const std::string script = reply_piece_script(
      pieced->id, pieced->index,
      std::string_view(pieced->text).substr(pieced->offset, end - pieced->offset));
  pieced->offset = end;
  ++pieced->index;
  // One piece at a time: the page answers whatever else it was asked in between, and only
  // one piece is ever on its way.
  evaluate(script, [this, alive = std::weak_ptr<int>(alive_), pieced] {
    if (!alive.expired()) send_reply_piece(pieced);
  });
}

gboolean WebPage::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      // Only the dashboard itself: a dropped file or a followed link must not replace it.
      if (uri != nullptr && std::string_view(uri).starts_with(kPageOrigin)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

GtkWidget* WebPage::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;  // the page opens addresses only through the program's open_url command
}

gboolean WebPage::on_button_press(GtkWidget*, GdkEventButton* event, gpointer self) {
  if (event->type == GDK_BUTTON_PRESS || event->type == GDK_2BUTTON_PRESS) {
    static_cast<WebPage*>(self)->last_press_ =
        PointerPress{event->button, event->x_root, event->y_root, event->time};
  }
  return FALSE;  // the page still sees the press
}

void WebPage::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* page = static_cast<WebPage*>(self);
  if (event == WEBKIT_LOAD_STARTED) {
    page->loaded_ = false;
    page->spoke_ = false;
  } else if (event == WEBKIT_LOAD_FINISHED) {
    page->loaded_ = true;
    page->note_ready_if_started();
  }
}

void WebPage::note_ready_if_started() {
  if (loaded_ && spoke_) restarts_.ready(PageRestarts::Clock::now());
}

void WebPage::on_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                    gpointer self) {
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  auto* page = static_cast<WebPage*>(self);
  page->loaded_ = false;
  page->spoke_ = false;
  if (page->restarts_.died(PageRestarts::Clock::now()) == PageRestarts::Verdict::GiveUp) {
    page->give_up(termination_text(reason));
    return;
  }
  std::cerr << "the dashboard page's process ended (" << termination_text(reason)
            << "); starting it again" << std::endl;
  webkit_web_view_reload(view);
}

void WebPage::give_up(const char* reason) {
  // The same words on standard error as in the window, in one line, with the rule that
  // gave up: whatever ran before, the last kMaxRestarts new processes all died early.
  std::cerr << "the dashboard page stopped working and could not be restarted (its process "
            << reason << "; it was started again " << kMaxRestarts
            << " times in a row and each time died before it had loaded and run for "
            << duration_text(steady_after()) << "): quit " << product_name_
            << " from the tray menu and start it again" << std::endl;
  GtkWidget* notice =
      make_page_notice("The dashboard page stopped working and could not be restarted.",
                       "Quit " + product_name_ + " from the tray menu and start it again.");
  gtk_container_add(GTK_CONTAINER(stack_.get()), notice);
  gtk_stack_set_visible_child(stack_.get(), notice);
  // The page's keys went with it: the notice takes the keyboard, so that Escape still
  // hides the window as the page's own Escape did.
  gtk_widget_set_can_focus(notice, TRUE);
  signals_.emplace_back(notice, "key-press-event", G_CALLBACK(&WebPage::on_notice_key), this);
  gtk_widget_grab_focus(notice);
}

gboolean WebPage::on_notice_key(GtkWidget*, GdkEventKey* event, gpointer self) {
  if (event->keyval != GDK_KEY_Escape) return FALSE;
  auto* page = static_cast<WebPage*>(self);
  // The very command the page sends on Escape, so that the program hides the window in
  // the one way it knows.
  const auto hidden =
      page->handler_(InvokeRequest{"hide_window", nlohmann::json::object()}, page->last_press_);
  if (!hidden) std::cerr << "Escape could not hide the window: " << hidden.error() << std::endl;
  return TRUE;
}

}  // namespace mirel::app::gtk
