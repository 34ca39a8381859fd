// The modal child window of engine::window: the opener's page waits inside its call while the
// child's page runs in a nested loop, until the child closes with its value.
#include "engine/window_impl.h"

#include <utility>

namespace engine {

value window::impl::run_modal(const std::string& url, value child_parameters) {
  // The page that opens a modal window blocks until it closes and cannot paint meanwhile: a
  // window still waiting for its first paint is shown as it is, under its child.
  if (show_pending) present_unpainted();
  window child(passport{"modal", {}}, docs, window::caption_bar | window::controls, &self);
  gtk_window_set_modal(GTK_WINDOW(child.impl_->toplevel), TRUE);
  child.set_parameters(std::move(child_parameters));
  if (!child.load(url)) return value();
  child.show();
  modal_child = &child;
  // The opener's page waits inside this call; the child's page runs in this nested loop.
  detail::iterate_until([&] { return child.is_closed() || closed; });
  modal_child = nullptr;
  if (!child.is_closed()) child.close();
  return child.close_value();
}

}  // namespace engine
