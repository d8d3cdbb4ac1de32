// UFetchNode: one node of a delivery's fetch tree: the site, or one selected section of it.
// A node fetches its section page (a dig at level 0, so with its inline items but no links),
// runs one dig for every "cacheitem" of its section and starts a child node for every child
// section that the section filter accepts, all at once over the delivery's one session. When
// every part has reported it gathers the failures of its digs and children, deletes them and
// tells its parent one result. It is also the link filter of its own digs: a link that one
// of its section's "nocache" specifications accepts is not followed.
//
// Digs and child nodes report during their own callbacks, so a node never deletes one there:
// once the last of them has reported, the node finishes on a later turn of the loop (a message
// it posts to itself), and its report to the parent is the last thing it does.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "classlib/RWCString.h"
#include "engine/UCrawlNode.h"
#include "transport/UListener.h"
#include "transport/XWMSwitchboard.h"

namespace corvia {

class UDigAgent;
class UDigSpec;
class ULinkAttrTable;
class USession;
class USiteSpec;

// Decides which child sections of a site are delivered.
class USectionFilter {
 public:
  virtual ~USectionFilter() = default;

  virtual bool accept(const USiteSpec& section) = 0;
};

class UFetchNode : public ULinkFilter, public UListener, public XWMHandler {
 public:
  // Completion ids of the parts of a node, and the ids nodes report with; never renumbered.
  static constexpr int kIdItem = 7000;
  static constexpr int kIdChild = 7001;
  static constexpr int kIdPage = 7002;

  UFetchNode();

  // Deletes the parts; a finish still queued is dropped and nobody is told. Requires: no
  // part has a callback on the stack or still to come (every part has reported, or the
  // session was closed, which tells nobody).
  ~UFetchNode() override;

  UFetchNode(const UFetchNode&) = delete;
  UFetchNode& operator=(const UFetchNode&) = delete;

  // Stores the session, the section, the link attribute table and the section filter, all
  // borrowed; they must outlive the node.
  void init(USession* session,
            const USiteSpec* section,
            const ULinkAttrTable* table,
            USectionFilter* filter);

  // Starts every part. `parent` (borrowed) is told (id, result) once, when the whole node
  // has finished: on a later turn of the loop, never during start. The parent may delete the
  // node during that call. Requires: initialised; called once.
  void start(UListener* parent, int id);

  // UListener: a part has finished (ids 7000, 7001, 7002; others are ignored). A non-zero
  // result becomes the node's result. Reports after the last expected one are ignored.
  void notify(int event, int argument) override;

  // ULinkFilter: false when a "nocache" specification of this node's own section, tried
  // from the last to the first, accepts `url` for list `index`.
  bool acceptLink(UDigAgent* agent, int index, const XURL& url) override;

  // XWMHandler: the posted finish.
  int handle(uint32_t message, uint32_t wParam, int32_t lParam) override;

  // The collected failure texts ("Failed to cache " URL ". " for every page that failed).
  const RWCString& errorText() const { return failureText_; }

  int result() const { return result_; }

  // True once the node has told its parent.
  bool isFinished() const { return reported_; }

  // Deletes every item dig and child node (last first), the page dig and its specification.
  // Requires: none of them has a callback on the stack.
  void clear();

 private:
  size_t expectedReports() const { return itemAgents_.size() + childNodes_.size() + 1; }

  // When every part has reported: the finish is posted (or, when no message number is free,
  // the results are gathered and the parent told at once, the parts then left to the
  // destructor).
  void checkComplete();

  void collect();

  void report();

  USession* session_ = nullptr;
  const USiteSpec* section_ = nullptr;
  USectionFilter* filter_ = nullptr;
  const ULinkAttrTable* table_ = nullptr;
  UListener* parent_ = nullptr;
  int id_ = 0;
  int result_ = 0;
  RWCString failureText_;
  std::unique_ptr<UDigSpec> pageDig_;
  std::unique_ptr<UDigAgent> pageAgent_;
  bool starting_ = false;
  bool complete_ = false;  // every part has reported
  bool reported_ = false;
  size_t finished_ = 0;
  std::vector<std::unique_ptr<UDigAgent>> itemAgents_;
  std::vector<std::unique_ptr<UFetchNode>> childNodes_;
  uint32_t finishNumber_ = 0;
};

}  // namespace corvia
