/*
 * Folds text by decomposing it to NFD and then case folding it with GLib, and returns the input
 * unchanged if either step yields nothing.
 */
#include "platform/text_folding.h"

#include <glib.h>

#include <memory>

namespace platform {

std::string folded_text(const std::string& utf8) {
  using glib_text = std::unique_ptr<gchar, decltype(&g_free)>;
  // g_utf8_normalize returns null for invalid UTF-8, which the check below maps to the original
  // text.
  const glib_text decomposed(g_utf8_normalize(utf8.c_str(), static_cast<gssize>(utf8.size()), G_NORMALIZE_NFD), g_free);
  if (!decomposed) return utf8;
  const glib_text folded(g_utf8_casefold(decomposed.get(), -1), g_free);
  return folded ? std::string(folded.get()) : utf8;
}

}  // namespace platform
