/*
 * Parses an HTML document with libxml2's forgiving HTML parser and copies the window-* attributes
 * of its root element, plus the text of its head's title, into a map. Every key starts out null
 * and gets a string only where the document gives one, so callers always see the same eight keys.
 */
#include "engine/window_document.h"

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <climits>
#include <memory>
#include <string>

namespace engine::detail {

namespace {

// Lets the unique_ptr below free the parsed tree on each return path.
struct document_deleter {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

// Takes ownership of a string libxml allocated: copies it into a value, then frees it. A missing
// string becomes null.
value text_or_null(xmlChar* text) {
  if (!text) return value(nullptr);
  value v(std::string(reinterpret_cast<const char*>(text)));
  xmlFree(text);
  return v;
}

// Returns the first element child whose name matches without regard to case. A null parent gives
// null, so the lookups at the title can be chained.
xmlNode* child_element(xmlNode* parent, const char* name) {
  for (xmlNode* n = parent ? parent->children : nullptr; n; n = n->next)
    if (n->type == XML_ELEMENT_NODE && xmlStrcasecmp(n->name, reinterpret_cast<const xmlChar*>(name)) == 0) return n;
  return nullptr;
}

}  // namespace

value window_attributes_of_document(std::string_view html) {
  static constexpr struct {
    const char* key;
    const char* attribute;
  } attributes[] = {
      {"width", "window-width"},         {"height", "window-height"},       {"minWidth", "window-min-width"},
      {"minHeight", "window-min-height"}, {"alignment", "window-alignment"}, {"resizable", "window-resizable"},
      {"frame", "window-frame"},
  };
  value found = value::make_map();
  for (const auto& a : attributes) found.set(a.key, value(nullptr));
  found.set("title", value(nullptr));
  // htmlReadMemory takes an int length, so a larger input keeps the all-null map.
  if (html.size() > INT_MAX) return found;
  const std::unique_ptr<xmlDoc, document_deleter> doc(
      htmlReadMemory(html.data(), static_cast<int>(html.size()), nullptr, "UTF-8",
                     HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET));
  xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
  if (!root) return found;
  // An attribute the root lacks makes xmlGetProp return null, which stays null.
  for (const auto& a : attributes)
    found.set(a.key, text_or_null(xmlGetProp(root, reinterpret_cast<const xmlChar*>(a.attribute))));
  if (xmlNode* title = child_element(child_element(root, "head"), "title"))
    found.set("title", text_or_null(xmlNodeGetContent(title)));
  return found;
}

}  // namespace engine::detail
