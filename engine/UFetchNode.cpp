/*
 * Runs the parts of one section side by side and counts their reports until the last is in. start
 * launches the page dig, the item digs and the child nodes; each answers through notify, which
 * raises finished_ and lets checkComplete compare it with expectedReports. When the two match,
 * checkComplete posts a message to the node, and handle then runs collect, clear and report in
 * that order. The flags starting_, complete_ and reported_ keep these stages from running early or
 * twice.
 */
#include "engine/UFetchNode.h"

#include <utility>

#include "engine/UDigAgent.h"
#include "engine/UDigSpec.h"
#include "engine/USiteSpec.h"

namespace corvia {

UFetchNode::UFetchNode() = default;

UFetchNode::~UFetchNode() {
  XWMSwitchboard::releaseId(finishNumber_);
  clear();
}

void UFetchNode::init(USession* session,
                      const USiteSpec* section,
                      const ULinkAttrTable* table,
                      USectionFilter* filter) {
  session_ = session;
  section_ = section;
  table_ = table;
  filter_ = filter;
}

void UFetchNode::start(UListener* parent, int id) {
  parent_ = parent;
  id_ = id;
  finished_ = 0;
  starting_ = true;

  // The section page, unless there is none or one of the items fetches it anyway.
  bool pageIsItem = section_->href().isEmpty();
  for (const std::unique_ptr<UDigSpec>& item : section_->items()) {
    pageIsItem = pageIsItem || item->href().text() == section_->href().text();
  }
  if (pageIsItem) {
    // expectedReports counts one for the page in every case, so a page without a dig of its own is
    // reported here. Only starting_ keeps this call from finishing the node, as finished_ and the
    // expected count are both 1 at this point.
    notify(kIdPage, 0);
  } else {
    pageDig_ = std::make_unique<UDigSpec>();
    pageDig_->setHref(section_->href());
    pageAgent_ = std::make_unique<UDigAgent>();
    pageAgent_->configure(session_, pageDig_.get(), table_, this);
    pageAgent_->start(this, kIdPage);
  }

  for (const std::unique_ptr<UDigSpec>& item : section_->items()) {
    itemAgents_.push_back(std::make_unique<UDigAgent>());
    UDigAgent* agent = itemAgents_.back().get();
    agent->configure(session_, item.get(), table_, this);
    agent->start(this, kIdItem);
  }

  for (const std::unique_ptr<USiteSpec>& child : section_->sections()) {
    // A rejected child gets no node, so expectedReports does not wait for it; a null filter
    // accepts every child.
    if (filter_ != nullptr && !filter_->accept(*child)) {
      continue;  // with everything below it
    }
    childNodes_.push_back(std::make_unique<UFetchNode>());
    UFetchNode* node = childNodes_.back().get();
    node->init(session_, child.get(), table_, filter_);
    node->start(this, kIdChild);
  }

  // The parts are all known now: two items and one accepted child expect 2 + 1 + 1 = 4 reports. If
  // the last report came while starting_ was set, only this check can finish the node.
  starting_ = false;
  checkComplete();
}

void UFetchNode::notify(int event, int argument) {
  if (event != kIdItem && event != kIdChild && event != kIdPage) {
    return;
  }
  if (complete_) {
    return;  // a part that reports twice
  }
  if (argument != 0) {
    result_ = argument;
  }
  ++finished_;
  checkComplete();
}

bool UFetchNode::acceptLink(UDigAgent*, int index, const XURL& url) {
  const auto& exclusions = section_->exclusions();
  for (auto it = exclusions.rbegin(); it != exclusions.rend(); ++it) {
    if ((*it)->accepts(index, url)) {
      return false;
    }
  }
  return true;
}

void UFetchNode::checkComplete() {
  if (starting_ || complete_ || finished_ != expectedReports()) {
    return;
  }
  complete_ = true;
  finishNumber_ = XWMSwitchboard::allocateId(this);
  if (finishNumber_ != 0 && XWMSwitchboard::postMessage(finishNumber_, 0, 0)) {
    return;
  }
  // No message can carry the finish: report now and leave the parts, whose callbacks may
  // still be on the stack, to the destructor.
  XWMSwitchboard::releaseId(finishNumber_);
  collect();
  report();
}

int UFetchNode::handle(uint32_t message, uint32_t, int32_t) {
  if (message != finishNumber_ || reported_) {
    return 0;
  }
  XWMSwitchboard::releaseId(finishNumber_);
  // Before clear, which destroys the parts that the texts are read from.
  collect();
  clear();
  report();
  return 0;
}

void UFetchNode::collect() {
  // Each failing part adds its text, but its result counts only while result_ is still 0, so a
  // code already stored by notify stays.
  auto take = [this](int result, const RWCString& text) {
    if (result == 0) {
      return;
    }
    failureText_ += text;
    if (result_ == 0) {
      result_ = result;
    }
  };
  for (auto it = itemAgents_.rbegin(); it != itemAgents_.rend(); ++it) {
    take((*it)->firstFailure(), (*it)->failureText());
  }
  for (auto it = childNodes_.rbegin(); it != childNodes_.rend(); ++it) {
    take((*it)->result(), (*it)->errorText());
  }
  if (pageAgent_ != nullptr) {
    take(pageAgent_->firstFailure(), pageAgent_->failureText());
  }
}

void UFetchNode::report() {
  reported_ = true;
  if (parent_ != nullptr) {
    parent_->notify(id_, result_);  // last: the parent may delete this node
  }
}

void UFetchNode::clear() {
  while (!itemAgents_.empty()) {
    itemAgents_.pop_back();
  }
  while (!childNodes_.empty()) {
    childNodes_.pop_back();
  }
  // The agent was configured with a raw pointer to pageDig_, so it goes first.
  pageAgent_.reset();
  pageDig_.reset();
}

}  // namespace corvia
