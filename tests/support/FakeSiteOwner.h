// What a subscription's delivery needs of the application, for engine and command tests: the
// given cache manager, the built-in link rows, the pseudo host "corvia.local", a user agent, an
// upstream proxy that the test may set (none at first), no dial-up, and the sponsor of the patch
// cache (which keeps the site descriptions) that the test names.
#pragma once

#include <string>
#include <utility>

#include "engine/UCacheMgr.h"
#include "engine/ULinkAttrTable.h"
#include "engine/USite.h"

namespace corvia::test {

class FakeSiteOwner : public USiteOwner {
 public:
  FakeSiteOwner(UCacheMgr& manager, RWCString patchSponsor, std::string userDirectory)
      : manager_(manager),
        patchSponsor_(std::move(patchSponsor)),
        userDirectory_(std::move(userDirectory)) {}

  UCacheMgr* cacheManager() override { return &manager_; }

  ULinkAttrTable& linkAttrTable() override { return table_; }

  const RWCString& pseudoHost() override { return host_; }

  const RWCString& browserAgent() override { return agent_; }

  const XURL& httpProxy() override { return proxy_; }

  void setHttpProxy(const XURL& proxy) { proxy_ = proxy; }

  RWCString deliveryPatchSponsor() override { return patchSponsor_; }

  RWCString deliveryVersion() override { return "2.5"; }

  UDialer* deliveryDialer() override { return nullptr; }

  std::string userDirectoryPath() override { return userDirectory_; }

 private:
  UCacheMgr& manager_;
  RWCString patchSponsor_;
  ULinkAttrTable table_;
  RWCString host_ = "corvia.local";
  RWCString agent_ = "Browser/9";
  XURL proxy_;
  std::string userDirectory_;
};

}  // namespace corvia::test
