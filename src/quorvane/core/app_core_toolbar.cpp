/*
 * Replaces the stored toolbar style only once it proves to be null, a text or a map of texts;
 * otherwise ValueError leaves the old one.
 */
#include "quorvane/core/app_core.hpp"
#include "velkit/errors.hpp"

namespace quorvane {

void AppCore::updateToolbarStyle(const Value& style) {
  bool ok = style.is_null() || style.is_string();
  if (style.is_object()) {
    ok = true;
    for (const auto& [k, v] : style.items()) ok = ok && v.is_string();
  }
  if (!ok) throw velkit::ValueError("toolbar style must be a style text or a map of style texts");
  toolbarStyle_ = style;
}

}  // namespace quorvane
