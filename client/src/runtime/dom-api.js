// The document operations that snabbdom's patch calls, put in place of the library's own set by the
// build (build.mjs). The library's set also carries document fragments through every operation; the
// view never makes one, and the bytes count toward the page budget.
export const htmlDomApi = {
  createElement: (name, options) => document.createElement(name, options),
  createElementNS: (space, name, options) => document.createElementNS(space, name, options),
  createTextNode: (text) => document.createTextNode(text),
  createComment: (text) => document.createComment(text),
  insertBefore: (parent, node, before) => parent.insertBefore(node, before),
  removeChild: (parent, child) => parent.removeChild(child),
  appendChild: (parent, child) => parent.appendChild(child),
  parentNode: (node) => node.parentNode,
  nextSibling: (node) => node.nextSibling,
  tagName: (element) => element.tagName,
  setTextContent: (node, text) => {
    node.textContent = text;
  },
  getTextContent: (node) => node.textContent,
  isElement: (node) => node.nodeType === 1,
  isText: (node) => node.nodeType === 3,
  isComment: (node) => node.nodeType === 8,
  isDocumentFragment: (node) => node.nodeType === 11,
};
