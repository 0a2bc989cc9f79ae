/*
 * Builds the notice: a centred, wrapping markup label inside an event box, both styled by one CSS
 * provider, where a left-button press on the panel starts moving the window.
 */
#include "page/page_notice.h"

#include "gobject_ptr.h"

namespace mirel::app::gtk {
namespace {

constexpr const char* kStyle = R"(
.mirel-page-notice {
  background-color: rgba(22, 26, 34, 0.94);
  border: 1px solid rgba(255, 255, 255, 0.14);
  border-radius: 10px;
}
.mirel-page-notice label {
  color: #f1f3f7;
  font-size: 16px;
}
)";

// The window has no frame: with the page gone, the notice is what the user drags.
gboolean on_press(GtkWidget* widget, GdkEventButton* event, gpointer) {
  // Double and triple presses arrive as other event types and, like other buttons, pass on
  // unhandled.
  if (event->type != GDK_BUTTON_PRESS || event->button != 1) return FALSE;
  gtk_window_begin_move_drag(GTK_WINDOW(gtk_widget_get_toplevel(widget)),
                             static_cast<gint>(event->button), static_cast<gint>(event->x_root),
                             static_cast<gint>(event->y_root), event->time);
  return TRUE;
}

}  // namespace

GtkWidget* make_page_notice(const std::string& headline, const std::string& advice) {
  GtkWidget* label = gtk_label_new(nullptr);
  // Both strings are escaped, so markup characters in the headline or advice show as plain text.
  char* markup = g_markup_printf_escaped("<b>%s</b>\n\n%s", headline.c_str(), advice.c_str());
  gtk_label_set_markup(GTK_LABEL(label), markup);
  g_free(markup);
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 64);
  gtk_widget_set_halign(label, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(label, GTK_ALIGN_CENTER);
  g_object_set(label, "margin", 32, nullptr);

  GtkWidget* panel = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(panel), label);
  // adopt owns our reference; each style context takes its own, so the style outlives this scope.
  auto css = adopt(gtk_css_provider_new());
  gtk_css_provider_load_from_data(css.get(), kStyle, -1, nullptr);
  // A provider on a widget's style context does not reach its children, so the label needs it too
  // for its own rule.
  for (GtkWidget* widget : {panel, label}) {
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget),
                                   GTK_STYLE_PROVIDER(css.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  gtk_style_context_add_class(gtk_widget_get_style_context(panel), "mirel-page-notice");
  // The handler lives as long as the panel, its only instance: no connection to keep.
  g_signal_connect(panel, "button-press-event", G_CALLBACK(&on_press), nullptr);
  // Shows the label along with the panel, so the caller only has to add the returned widget.
  gtk_widget_show_all(panel);
  return panel;
}

}  // namespace mirel::app::gtk
