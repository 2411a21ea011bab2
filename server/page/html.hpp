// HTML fragments and the site's one document.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace site {

struct HtmlNode;

// An ordered sequence of nodes; joining two puts the second's nodes after the first's.
struct HtmlFragment {
  std::vector<HtmlNode> nodes;

  HtmlFragment& operator+=(HtmlFragment other);
};

struct HtmlNode {
  enum class Kind { element, text, rawText };
  Kind kind = Kind::text;
  std::string name;  // tag name of an element
  std::vector<std::pair<std::string, std::string>> attributes;
  HtmlFragment children;
  bool isVoid = false;
  std::string text;  // text of a text or raw-text node
};

// Returns a fragment of one text node, written escaped.
HtmlFragment textNode(std::string text);
// Returns a fragment of one element.
HtmlFragment element(std::string name, std::vector<std::pair<std::string, std::string>> attributes,
                     HtmlFragment children, bool isVoid = false);

// Returns |text| with the five HTML metacharacters escaped.
std::string escapeHtml(std::string_view text);

// Appends |fragment| written as markup to |out|.
void writeHtml(std::string& out, const HtmlFragment& fragment);

// Returns a fragment of one script element whose every text is raw.
HtmlFragment scriptElement(HtmlFragment content);

// Returns the whole document with |pageContent| after the noscript element.
std::string pageShell(const HtmlFragment& pageContent);

}  // namespace site
