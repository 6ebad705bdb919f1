// The fingerprint prompt's window: the reason, what to do, and Cancel. Built, changed and
// closed on the main thread; the checking thread only posts to it.
#include <gtk/gtk.h>

#include <memory>

#include "fw/dispatch.hpp"
#include "presence.hpp"

namespace marrowleaf::biometric {
namespace {

// Shared by the prompt object, the tasks it posts and the dialog's own data, so it is freed with
// the last of them and a posted task never needs the GtkPromptUi itself to be alive.
struct DialogState {
  GtkWidget* dialog = nullptr;  // main thread only
  GtkWidget* status = nullptr;
  bool closed = false;          // main thread only: close() ran; no cancel after it
  // Keeps what verify() captured, its Wait included, for as long as this state lives, so a late
  // Cancel still has a Wait to write to.
  std::function<void()> cancel;
};

// The response id is ignored: the window's close button cancels just as the Cancel button does.
// closed is set before cancel runs, so a second response does nothing.
void on_response(GtkDialog*, gint, gpointer data) {
  auto* state = static_cast<DialogState*>(data);
  if (state->closed) return;
  state->closed = true;
  if (state->cancel) state->cancel();
  if (state->dialog) gtk_widget_destroy(state->dialog);
  state->dialog = nullptr;
}

// The visible window that has the focus, or null when there is none, which leaves the dialog
// without a parent. Only the list is freed; the windows in it are not ours.
GtkWindow* main_window() {
  GList* windows = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* w = windows; w; w = w->next) {
    auto* win = GTK_WINDOW(w->data);
    if (gtk_widget_get_visible(GTK_WIDGET(win)) && gtk_window_is_active(win)) found = win;
  }
  g_list_free(windows);
  return found;
}

class GtkPromptUi final : public PromptUi {
 public:
  GtkPromptUi() : state_(std::make_shared<DialogState>()) {}
  ~GtkPromptUi() override { close(); }

  void show(const std::string& reason, std::function<void()> cancel) override {
    fw::post_to_main([state = state_, reason, cancel = std::move(cancel)] {
      // closed is never reset, so a show() that runs after a close() builds nothing, and one
      // object serves one prompt.
      if (state->closed) return;
      state->cancel = cancel;
      GtkWidget* dialog = gtk_dialog_new_with_buttons("Fingerprint", main_window(), GTK_DIALOG_MODAL, "Cancel",
                                                      GTK_RESPONSE_CANCEL, nullptr);
      gtk_widget_set_name(dialog, "ml-fingerprint-prompt");
      GtkWidget* box = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
      gtk_container_set_border_width(GTK_CONTAINER(box), 16);
      gtk_box_set_spacing(GTK_BOX(box), 8);
      GtkWidget* title = gtk_label_new(reason.c_str());
      gtk_widget_set_name(title, "ml-fingerprint-reason");
      gtk_label_set_line_wrap(GTK_LABEL(title), TRUE);
      GtkWidget* status = gtk_label_new("Touch the fingerprint reader");
      gtk_widget_set_name(status, "ml-fingerprint-status");
      gtk_box_pack_start(GTK_BOX(box), title, FALSE, FALSE, 0);
      gtk_box_pack_start(GTK_BOX(box), status, FALSE, FALSE, 0);
      state->dialog = dialog;
      state->status = status;
      // The dialog keeps the state alive for its response, whatever the prompt does meanwhile.
      g_object_set_data_full(G_OBJECT(dialog), "ml-state", new std::shared_ptr<DialogState>(state),
                             [](gpointer data) { delete static_cast<std::shared_ptr<DialogState>*>(data); });
      g_signal_connect(dialog, "response", G_CALLBACK(on_response), state.get());
      gtk_widget_show_all(dialog);
    });
  }

  void retry() override {
    fw::post_to_main([state = state_] {
      // on_response clears dialog but not status, so status alone does not tell whether the label
      // still exists.
      if (state->dialog && state->status) gtk_label_set_text(GTK_LABEL(state->status), "Not recognised. Try again.");
    });
  }

  void close() override {
    fw::post_to_main([state = state_] {
      // Set even when no dialog was built. Destroying the dialog sends no response, and a repeated
      // close(), as from the destructor, finds dialog null.
      state->closed = true;
      if (state->dialog) gtk_widget_destroy(state->dialog);
      state->dialog = nullptr;
      state->status = nullptr;
    });
  }

 private:
  std::shared_ptr<DialogState> state_;
};

}  // namespace

std::unique_ptr<PromptUi> gtk_prompt_ui() { return std::make_unique<GtkPromptUi>(); }

}  // namespace marrowleaf::biometric
