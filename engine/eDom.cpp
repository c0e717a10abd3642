// DOM objects over a frame's document tree: nodes, the document and events. Each object
// shares the tree, so the program may keep one as long as it likes; listeners live in the
// tree and are let go when the frame leaves the document.
#include <string>

#include "eExports.h"
#include "eJournal.h"
#include "eStrings.h"
#include "eView.h"

namespace velmora {
namespace {

cef_domnode_t* NewDomNode(const std::shared_ptr<TDomTree>& tree, THtmlNode* node);

// The shared tree pointer keeps the whole tree alive while this wrapper exists. FNode points into
// that tree.
class TDomNode : public TEngineObject<cef_domnode_t> {
 public:
  TDomNode(std::shared_ptr<TDomTree> tree, THtmlNode* node)
      : TEngineObject<cef_domnode_t>("domnode"), FTree(std::move(tree)), FNode(node) {
    InitStruct();
  }
  static TDomNode* Of(cef_domnode_t* s) { return SelfOf<TDomNode>(s); }
  std::shared_ptr<TDomTree> FTree;
  THtmlNode* FNode;

 private:
  void InitStruct();
};

class TDomDocument : public TEngineObject<cef_domdocument_t> {
 public:
  explicit TDomDocument(std::shared_ptr<TDomTree> tree)
      : TEngineObject<cef_domdocument_t>("domdocument"), FTree(std::move(tree)) {
    InitStruct();
  }
  static TDomDocument* Of(cef_domdocument_t* s) { return SelfOf<TDomDocument>(s); }
  std::shared_ptr<TDomTree> FTree;

 private:
  void InitStruct();
};

// FCurrent and FPhase start empty and zero. CallListeners sets them just before each listener
// call.
class TDomEvent : public TEngineObject<cef_domevent_t> {
 public:
  TDomEvent(std::shared_ptr<TDomTree> tree, std::u16string type, THtmlNode* target)
      : TEngineObject<cef_domevent_t>("domevent"),
        FTree(std::move(tree)),
        FType(std::move(type)),
        FTarget(target) {
    InitStruct();
  }
  static TDomEvent* Of(cef_domevent_t* s) { return SelfOf<TDomEvent>(s); }
  std::shared_ptr<TDomTree> FTree;
  std::u16string FType;
  THtmlNode* FTarget;
  THtmlNode* FCurrent = nullptr;
  int FPhase = 0;  // 1 capturing, 2 at the target, 3 bubbling

 private:
  void InitStruct();
};

cef_domnode_t* NewDomNode(const std::shared_ptr<TDomTree>& tree, THtmlNode* node) {
  // A null node gives a null result. Navigation past an edge therefore returns null rather than a
  // wrapper.
  return node ? (new TDomNode(tree, node))->Struct() : nullptr;
}

// Lowers ASCII letters. Attribute names are looked up and stored through it, so lookups ignore
// case.
std::u16string LowerName(const cef_string_t* s) {
  std::u16string n = ToU16(s);
  for (auto& c : n)
    if (c >= u'A' && c <= u'Z') c = char16_t(c + 32);
  return n;
}

// Text is appended as is. Attributes follow their stored order, with the tag name lowered. A
// document node writes only its children. Example: a P element with id "x" and text "hi" gives <p
// id="x">hi</p>. A childless BR gives <br> with no closing tag.
void AppendMarkup(const THtmlNode& n, std::u16string& out) {
  if (n.Kind == THtmlNodeKind::Text) {
    out += n.Text;
    return;
  }
  bool element = n.Kind == THtmlNodeKind::Element;
  std::u16string tag = n.Name;
  for (auto& c : tag)
    if (c >= u'A' && c <= u'Z') c = char16_t(c + 32);
  if (element) {
    out += u"<" + tag;
    for (const auto& a : n.Attrs) out += u" " + a.first + u"=\"" + a.second + u"\"";
    out += u">";
  }
  for (const auto& c : n.Children) AppendMarkup(*c, out);
  if (element && !(n.Children.empty() &&
                   (tag == u"br" || tag == u"img" || tag == u"hr" || tag == u"meta" || tag == u"input")))
    out += u"</" + tag + u">";
}

// Finds the node in its parent's child list by address, then moves step places (-1 previous, 1
// next). It returns null for no parent or an index out of range.
THtmlNode* Sibling(THtmlNode* node, int step) {
  if (!node->Parent) return nullptr;
  auto& list = node->Parent->Children;
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i].get() != node) continue;
    long j = static_cast<long>(i) + step;
    return (j >= 0 && j < static_cast<long>(list.size())) ? list[j].get() : nullptr;
  }
  return nullptr;
}

// Depth-first in document order, so the first element whose id attribute matches wins.
THtmlNode* ElementById(THtmlNode& node, const std::u16string& id) {
  if (node.Kind == THtmlNodeKind::Element) {
    const std::u16string* v = node.Attr(u"id");
    if (v && *v == id) return &node;
  }
  for (auto& c : node.Children)
    if (THtmlNode* found = ElementById(*c, id)) return found;
  return nullptr;
}

// --- nodes ---
TDomNode* N(cef_domnode_t* s) {
  return TDomNode::Of(s);
}

cef_dom_node_type_t CEF_CALLBACK NodeGetType(cef_domnode_t* self) {
  // Any kind other than Document or Text is reported as an element.
  switch (N(self)->FNode->Kind) {
    case THtmlNodeKind::Document:
      return DOM_NODE_TYPE_DOCUMENT;
    case THtmlNodeKind::Text:
      return DOM_NODE_TYPE_TEXT;
    default:
      return DOM_NODE_TYPE_ELEMENT;
  }
}
int CEF_CALLBACK NodeIsText(cef_domnode_t* self) {
  return N(self)->FNode->Kind == THtmlNodeKind::Text;
}
int CEF_CALLBACK NodeIsElement(cef_domnode_t* self) {
  return N(self)->FNode->Kind == THtmlNodeKind::Element;
}
int CEF_CALLBACK NodeIsSame(cef_domnode_t* self, cef_domnode_t* that) {
  // Compares the underlying tree nodes, so two wrappers of one node count as the same. A struct
  // this engine did not make never matches. The reference to that is released in every case.
  TDomNode* other = that && TEngineObjectBase::IsEngineObject(&that->base) ? N(that) : nullptr;
  int same = other && other->FNode == N(self)->FNode;
  Release(that);
  return same;
}
cef_string_userfree_t CEF_CALLBACK NodeGetName(cef_domnode_t* self) {
  return NewUserFreeString(N(self)->FNode->Name);
}
cef_string_userfree_t CEF_CALLBACK NodeGetValue(cef_domnode_t* self) {
  THtmlNode* n = N(self)->FNode;
  // Only text nodes have a value; other kinds give an empty string.
  return NewUserFreeString(n->Kind == THtmlNodeKind::Text ? n->Text : std::u16string());
}
int CEF_CALLBACK NodeSetValue(cef_domnode_t* self, const cef_string_t* value) {
  THtmlNode* n = N(self)->FNode;
  // Only a text node's text can be changed; anything else returns 0.
  if (n->Kind != THtmlNodeKind::Text) return 0;
  n->Text = ToU16(value);
  return 1;
}
cef_string_userfree_t CEF_CALLBACK NodeGetAsMarkup(cef_domnode_t* self) {
  std::u16string out;
  AppendMarkup(*N(self)->FNode, out);
  return NewUserFreeString(out);
}
cef_domdocument_t* CEF_CALLBACK NodeGetDocument(cef_domnode_t* self) {
  // Each navigation call makes a new wrapper over the same tree. The caller owns the returned
  // reference.
  return NewDomDocument(N(self)->FTree);
}
cef_domnode_t* CEF_CALLBACK NodeGetParent(cef_domnode_t* self) {
  return NewDomNode(N(self)->FTree, N(self)->FNode->Parent);
}
cef_domnode_t* CEF_CALLBACK NodeGetPrevious(cef_domnode_t* self) {
  return NewDomNode(N(self)->FTree, Sibling(N(self)->FNode, -1));
}
cef_domnode_t* CEF_CALLBACK NodeGetNext(cef_domnode_t* self) {
  return NewDomNode(N(self)->FTree, Sibling(N(self)->FNode, 1));
}
int CEF_CALLBACK NodeHasChildren(cef_domnode_t* self) {
  return !N(self)->FNode->Children.empty();
}
cef_domnode_t* CEF_CALLBACK NodeFirstChild(cef_domnode_t* self) {
  auto& c = N(self)->FNode->Children;
  return c.empty() ? nullptr : NewDomNode(N(self)->FTree, c.front().get());
}
cef_domnode_t* CEF_CALLBACK NodeLastChild(cef_domnode_t* self) {
  auto& c = N(self)->FNode->Children;
  return c.empty() ? nullptr : NewDomNode(N(self)->FTree, c.back().get());
}
void CEF_CALLBACK NodeAddEventListener(cef_domnode_t* self, const cef_string_t* type,
                                       cef_domevent_listener_t* listener, int useCapture) {
  Journal("add_event_listener node=" + JStr(N(self)->FNode->Name) + " type=" + JStr(type) +
          " capture=" + std::to_string(useCapture ? 1 : 0));
  // A null listener is only journaled. Otherwise the adopted reference lives in the tree's list,
  // and adding the same listener twice stores it twice.
  if (!listener) return;
  N(self)->FTree->Listeners.push_back(
      {N(self)->FNode, ToU16(type), TRef<cef_domevent_listener_t>::Adopt(listener), useCapture != 0});
}
cef_string_userfree_t CEF_CALLBACK NodeGetTagName(cef_domnode_t* self) {
  THtmlNode* n = N(self)->FNode;
  return NewUserFreeString(n->Kind == THtmlNodeKind::Element ? n->Name : std::u16string());
}
int CEF_CALLBACK NodeHasAttribute(cef_domnode_t* self, const cef_string_t* name) {
  // The name is lowered before lookup, matching how NodeSetAttribute stores names.
  return N(self)->FNode->Attr(LowerName(name)) != nullptr;
}
cef_string_userfree_t CEF_CALLBACK NodeGetAttribute(cef_domnode_t* self, const cef_string_t* name) {
  const std::u16string* v = N(self)->FNode->Attr(LowerName(name));
  return NewUserFreeString(v ? *v : std::u16string());
}
cef_string_userfree_t CEF_CALLBACK NodeGetInnerText(cef_domnode_t* self) {
  return NewUserFreeString(VisibleText(*N(self)->FNode));
}
// Upper-cases a copy of the tag, so any letter case of INPUT, SELECT, TEXTAREA or BUTTON counts as
// a form control.
bool IsFormControl(const THtmlNode& n) {
  if (n.Kind != THtmlNodeKind::Element) return false;
  std::u16string tag = n.Name;
  for (auto& c : tag)
    if (c >= u'a' && c <= u'z') c = char16_t(c - 32);
  return tag == u"INPUT" || tag == u"SELECT" || tag == u"TEXTAREA" || tag == u"BUTTON";
}
int CEF_CALLBACK NodeIsFormControl(cef_domnode_t* self) {
  return IsFormControl(*N(self)->FNode) ? 1 : 0;
}
cef_string_userfree_t CEF_CALLBACK NodeGetFormControlType(cef_domnode_t* self) {
  const THtmlNode& n = *N(self)->FNode;
  if (!IsFormControl(n)) return NewUserFreeString(std::u16string());
  const std::u16string* type = n.Attr(u"type");
  std::u16string tag = n.Name;
  for (auto& c : tag)
    if (c >= u'A' && c <= u'Z') c = char16_t(c + 32);
  // Uses a non-empty type attribute first. Otherwise input gives "text" and the other tags give
  // their lowered name. Example: SELECT gives "select", and input with type="" gives "text".
  return NewUserFreeString(type && !type->empty() ? *type : (tag == u"input" ? u"text" : tag));
}
int CEF_CALLBACK NodeHasAttributes(cef_domnode_t* self) {
  return N(self)->FNode->Attrs.empty() ? 0 : 1;
}
void CEF_CALLBACK NodeGetAttributes(cef_domnode_t* self, cef_string_map_t map) {
  if (!map) return;
  for (const auto& a : N(self)->FNode->Attrs) {
    // The keys and values are views over the node's own strings, handed to cef_string_map_append.
    // A null map is ignored.
    cef_string_t key{const_cast<cef_char16_t*>(a.first.c_str()), a.first.size(), nullptr};
    cef_string_t value{const_cast<cef_char16_t*>(a.second.c_str()), a.second.size(), nullptr};
    cef_string_map_append(map, &key, &value);
  }
}
int CEF_CALLBACK NodeSetAttribute(cef_domnode_t* self, const cef_string_t* name, const cef_string_t* value) {
  THtmlNode* n = N(self)->FNode;
  // Only elements with a non-empty name can take an attribute. An existing key is overwritten in
  // place; a new one goes at the end, which is where markup shows it.
  if (n->Kind != THtmlNodeKind::Element || !name || name->length == 0) return 0;
  std::u16string key = LowerName(name);
  for (auto& a : n->Attrs)
    if (a.first == key) {
      a.second = ToU16(value);
      return 1;
    }
  n->Attrs.emplace_back(key, ToU16(value));
  return 1;
}

// --- document ---
TDomDocument* D(cef_domdocument_t* s) {
  return TDomDocument::Of(s);
}

cef_dom_document_type_t CEF_CALLBACK DocGetType(cef_domdocument_t*) {
  return DOM_DOCUMENT_TYPE_HTML;
}
cef_domnode_t* CEF_CALLBACK DocGetDocument(cef_domdocument_t* self) {
  // The tree's root node, which has the Document kind.
  return NewDomNode(D(self)->FTree, D(self)->FTree->Root.get());
}
cef_domnode_t* CEF_CALLBACK DocGetBody(cef_domdocument_t* self) {
  // FindElement is given the upper-case tag name. A missing body gives null through NewDomNode.
  return NewDomNode(D(self)->FTree, FindElement(*D(self)->FTree->Root, u"BODY"));
}
cef_domnode_t* CEF_CALLBACK DocGetHead(cef_domdocument_t* self) {
  return NewDomNode(D(self)->FTree, FindElement(*D(self)->FTree->Root, u"HEAD"));
}
cef_string_userfree_t CEF_CALLBACK DocGetTitle(cef_domdocument_t* self) {
  return NewUserFreeString(DocumentTitle(*D(self)->FTree->Root));
}
cef_domnode_t* CEF_CALLBACK DocGetElementById(cef_domdocument_t* self, const cef_string_t* id) {
  return NewDomNode(D(self)->FTree, ElementById(*D(self)->FTree->Root, ToU16(id)));
}
cef_domnode_t* CEF_CALLBACK DocGetFocusedNode(cef_domdocument_t*) {
  // Focus is not tracked here, so there is never a focused node.
  return nullptr;
}
// Pages here have no selection: the view offers none.
int CEF_CALLBACK DocHasSelection(cef_domdocument_t*) {
  return 0;
}
cef_domnode_t* CEF_CALLBACK DocSelectionNode(cef_domdocument_t*) {
  return nullptr;
}
int CEF_CALLBACK DocSelectionOffset(cef_domdocument_t*) {
  return 0;
}
cef_string_userfree_t CEF_CALLBACK DocSelectionText(cef_domdocument_t*) {
  return NewUserFreeString(std::u16string());
}
cef_string_userfree_t CEF_CALLBACK DocGetBaseUrl(cef_domdocument_t* self) {
  return NewUserFreeString(D(self)->FTree->Url);
}
cef_string_userfree_t CEF_CALLBACK DocGetCompleteUrl(cef_domdocument_t* self, const cef_string_t* partial) {
  // The partial URL is resolved against the tree's URL through ResolveUrl.
  return NewUserFreeString(ResolveUrl(D(self)->FTree->Url, ToU16(partial)));
}

// --- events ---
TDomEvent* E(cef_domevent_t* s) {
  return TDomEvent::Of(s);
}
cef_string_userfree_t CEF_CALLBACK EvGetType(cef_domevent_t* self) {
  return NewUserFreeString(E(self)->FType);
}
cef_dom_event_category_t CEF_CALLBACK EvGetCategory(cef_domevent_t*) {
  // Every event reports the unknown category and says it can bubble and can be cancelled.
  return DOM_EVENT_CATEGORY_UNKNOWN;
}
cef_dom_event_phase_t CEF_CALLBACK EvGetPhase(cef_domevent_t* self) {
  // Before any listener has been called, the phase is 0.
  return static_cast<cef_dom_event_phase_t>(E(self)->FPhase);
}
int CEF_CALLBACK EvCanBubble(cef_domevent_t*) {
  return 1;
}
int CEF_CALLBACK EvCanCancel(cef_domevent_t*) {
  return 1;
}
cef_domdocument_t* CEF_CALLBACK EvGetDocument(cef_domevent_t* self) {
  return NewDomDocument(E(self)->FTree);
}
cef_domnode_t* CEF_CALLBACK EvGetTarget(cef_domevent_t* self) {
  return NewDomNode(E(self)->FTree, E(self)->FTarget);
}
cef_domnode_t* CEF_CALLBACK EvGetCurrentTarget(cef_domevent_t* self) {
  return NewDomNode(E(self)->FTree, E(self)->FCurrent);
}

void TDomNode::InitStruct() {
  cef_domnode_t* s = Struct();
  s->get_type = NodeGetType;
  s->is_text = NodeIsText;
  s->is_element = NodeIsElement;
  s->is_form_control_element = NodeIsFormControl;
  s->get_form_control_element_type = NodeGetFormControlType;
  s->is_same = NodeIsSame;
  s->get_name = NodeGetName;
  s->get_value = NodeGetValue;
  s->set_value = NodeSetValue;
  s->get_as_markup = NodeGetAsMarkup;
  s->get_document = NodeGetDocument;
  s->get_parent = NodeGetParent;
  s->get_previous_sibling = NodeGetPrevious;
  s->get_next_sibling = NodeGetNext;
  s->has_children = NodeHasChildren;
  s->get_first_child = NodeFirstChild;
  s->get_last_child = NodeLastChild;
  s->add_event_listener = NodeAddEventListener;
  s->get_element_tag_name = NodeGetTagName;
  s->has_element_attributes = NodeHasAttributes;
  s->has_element_attribute = NodeHasAttribute;
  s->get_element_attribute = NodeGetAttribute;
  s->get_element_attributes = NodeGetAttributes;
  s->set_element_attribute = NodeSetAttribute;
  s->get_element_inner_text = NodeGetInnerText;
}

void TDomDocument::InitStruct() {
  cef_domdocument_t* s = Struct();
  s->get_type = DocGetType;
  s->get_document = DocGetDocument;
  s->get_body = DocGetBody;
  s->get_head = DocGetHead;
  s->get_title = DocGetTitle;
  s->get_element_by_id = DocGetElementById;
  s->get_focused_node = DocGetFocusedNode;
  s->has_selection = DocHasSelection;
  s->get_selection_start_node = DocSelectionNode;
  s->get_selection_start_offset = DocSelectionOffset;
  s->get_selection_end_node = DocSelectionNode;
  s->get_selection_end_offset = DocSelectionOffset;
  s->get_selection_as_markup = DocSelectionText;
  s->get_selection_as_text = DocSelectionText;
  s->get_base_url = DocGetBaseUrl;
  s->get_complete_url = DocGetCompleteUrl;
}

void TDomEvent::InitStruct() {
  cef_domevent_t* s = Struct();
  s->get_type = EvGetType;
  s->get_category = EvGetCategory;
  s->get_phase = EvGetPhase;
  s->can_bubble = EvCanBubble;
  s->can_cancel = EvCanCancel;
  s->get_document = EvGetDocument;
  s->get_target = EvGetTarget;
  s->get_current_target = EvGetCurrentTarget;
}

// Calls the listeners of one node for one phase. The list is copied first: a listener may
// add listeners, which then see the next event, not this one.
void CallListeners(TDomEvent* event, THtmlNode* node, int phase) {
  std::vector<TRef<cef_domevent_listener_t>> calls;
  for (const auto& l : event->FTree->Listeners) {
    if (l.Node != node || l.Type != event->FType) continue;
    // Phase 1 calls only capture listeners and phase 3 only non-capture ones. Phase 2, at the
    // target, calls both.
    if ((phase == 1 && !l.Capture) || (phase == 3 && l.Capture)) continue;
    calls.push_back(l.Listener);
  }
  for (auto& l : calls) {
    event->FCurrent = node;
    event->FPhase = phase;
    // Each call hands the listener a new reference to the event. FCurrent and FPhase are set right
    // before it, so every listener reads its own node and phase.
    if (auto fn = Method(l, &cef_domevent_listener_t::handle_event)) fn(l.Get(), event->NewRef());
  }
}

}  // namespace

cef_domdocument_t* NewDomDocument(const std::shared_ptr<TDomTree>& tree) {
  return (new TDomDocument(tree))->Struct();
}

void DispatchDomEvent(const std::shared_ptr<TDomTree>& tree, THtmlNode* target, const std::u16string& type) {
  // With no tree or no target, no event is made.
  if (!tree || !target) return;
  std::vector<THtmlNode*> path;  // root first
  // Walks up through the parents, inserting each at the front. A DIV inside BODY inside HTML under
  // the document gives [document, HTML, BODY, DIV].
  for (THtmlNode* n = target; n; n = n->Parent) path.insert(path.begin(), n);
  Journal("dom event " + JStr(type) + " target=" + JStr(target->Name));
  auto* event = new TDomEvent(tree, type, target);
  // The capture phase visits every ancestor from the root down. The condition i + 1 < size leaves
  // the target out.
  for (size_t i = 0; i + 1 < path.size(); ++i) CallListeners(event, path[i], 1);
  CallListeners(event, target, 2);
  // The bubble phase starts at size-2 (the parent) and climbs to the root. When the target is the
  // root, this phase calls nothing.
  for (size_t i = path.size() - 1; i-- > 0;) CallListeners(event, path[i], 3);
  // Drops the dispatcher's own reference. Listeners that kept theirs keep the event alive.
  Release(event->Struct());
}

}  // namespace velmora
