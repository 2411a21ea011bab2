/*
 * Builds small trees of HTML nodes and writes them as markup in one depth-first pass. Each builder
 * returns a fragment of one node, and += joins fragments in order. Nothing is escaped until
 * writing, so callers hand over text and attribute values unescaped, or they would come out
 * escaped twice. pageShell sets a page's content between a head built once per process and a fixed
 * tail.
 */
#include "server/page/html.hpp"

namespace site {

HtmlFragment& HtmlFragment::operator+=(HtmlFragment other) {
  for (auto& node : other.nodes) nodes.push_back(std::move(node));
  return *this;
}

HtmlFragment textNode(std::string text) {
  HtmlNode node;
  node.kind = HtmlNode::Kind::text;
  node.text = std::move(text);
  return HtmlFragment{{std::move(node)}};
}

HtmlFragment element(std::string name, std::vector<std::pair<std::string, std::string>> attributes,
                     HtmlFragment children, bool isVoid) {
  HtmlNode node;
  node.kind = HtmlNode::Kind::element;
  node.name = std::move(name);
  node.attributes = std::move(attributes);
  node.children = std::move(children);
  node.isVoid = isVoid;
  return HtmlFragment{{std::move(node)}};
}

std::string escapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

namespace {

bool isRawTextElement(std::string_view name) { return name == "script" || name == "style"; }

// |raw| is inherited: once a script or style element sets it, all text below goes out unescaped. A
// text node "a & b" stays as it is there, and becomes "a &amp; b" elsewhere.
void write(std::string& out, const HtmlFragment& fragment, bool raw) {
  for (const auto& node : fragment.nodes) {
    switch (node.kind) {
      case HtmlNode::Kind::text:
      case HtmlNode::Kind::rawText:
        if (raw || node.kind == HtmlNode::Kind::rawText) {
          // A "</" could close the element early and let the rest of the text out as markup.
          if (node.text.find("</") == std::string::npos) out += node.text;
        } else {
          out += escapeHtml(node.text);
        }
        break;
      case HtmlNode::Kind::element:
        out += '<';
        out += node.name;
        for (const auto& [name, value] : node.attributes) {
          out += ' ';
          // Tag and attribute names are written as given; only attribute values are escaped.
          out += name;
          out += "=\"";
          out += escapeHtml(value);
          out += '"';
        }
        out += '>';
        // A void element such as meta gets no closing tag, and any children it was given are not
        // written.
        if (node.isVoid) break;
        write(out, node.children, raw || isRawTextElement(node.name));
        out += "</";
        out += node.name;
        out += '>';
        break;
    }
  }
}

// Everything of the document before the page content, written once.
const std::string& documentHead() {
  // A local static is initialised once even if several threads make the first call together, and
  // the returned reference stays valid while requests are served.
  static const std::string head = [] {
    HtmlFragment head = element("title", {}, textNode("TESTING Scotty+Elm"));
    head += element("meta", {{"charset", "utf-8"}}, {}, true);
    head += element("style", {}, textNode("body{margin:0px;}"));
    // The html and body tags are opened by hand, because element() would also close them;
    // documentTail closes both after the page content.
    std::string out = "<!DOCTYPE HTML>\n<html>";
    writeHtml(out, element("head", {}, std::move(head)));
    out += "<body id=\"body\">";
    writeHtml(out, element("noscript", {},
                           textNode("You don't have Javascript enabled! This site doesn't work without it.")));
    return out;
  }();
  return head;
}

constexpr std::string_view documentTail = "</body></html>";

}  // namespace

void writeHtml(std::string& out, const HtmlFragment& fragment) { write(out, fragment, false); }

HtmlFragment scriptElement(HtmlFragment content) { return element("script", {}, std::move(content)); }

std::string pageShell(const HtmlFragment& pageContent) {
  const std::string& head = documentHead();
  std::string out;
  out.reserve(head.size() + documentTail.size() + 64);
  out += head;
  writeHtml(out, pageContent);
  out += documentTail;
  return out;
}

}  // namespace site
