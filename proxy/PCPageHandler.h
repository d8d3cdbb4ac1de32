// PCPageHandler: the runner of proxycache commands for one browser connection. A GET whose
// query, or a POST whose body, is a command is answered here with a redirect or a page and
// goes no further: the commands that lead to a page (information pages, going online, the
// new and map pages, the form pages, a site's login form) are answered by the handler itself,
// every other one is carried out by a PCCommandProcessor, and the pairs pc_onsuccess and
// pc_onfailure say where the browser goes afterwards.
//
// Commands that change state are run only when they carry this run's command token, which
// the program's own pages put into their command links and forms; so a foreign page cannot
// run them through the user's browser. A subscription link without the token (on a site's own
// page) is sent to a confirmation page on the program's own host, whose button carries the
// token; a recorded login needs the one-time value that the prepared login form carries; any
// other such command is refused with 403.
#pragma once

#include <cstdint>
#include <memory>

#include "classlib/RWCString.h"
#include "foundation/XAttrList.h"
#include "proxy/PCCommand.h"
#include "transport/CHttpRequest.h"
#include "transport/UListener.h"

namespace corvia {

class CConnection;
class PCCommandOwner;
class PCCommandProcessor;
class USite;
class XURL;

class PCPageHandler : public UListener {
 public:
  PCPageHandler();
  ~PCPageHandler() override;
  PCPageHandler(const PCPageHandler&) = delete;
  PCPageHandler& operator=(const PCPageHandler&) = delete;

  // `connection` (the browser connection that owns this handler) and `owner` are borrowed
  // and outlive the handler.
  void bind(CConnection& connection, PCCommandOwner& owner);

  // True when `request` is a command and has been taken over: it is answered now or, when
  // its processor finishes later, from notify. A text that names a command but cannot be
  // read gets a 400 page. HEAD is never a command.
  bool handleRequest(const CHttpRequest& request);

  // UListener: kEventFinished from the processor that ran the command.
  void notify(int event, int argument) override;

  // True when a command with `code` changes the system and so needs the token over HTTP.
  static bool changesState(int32_t code);

 private:
  void dispatch();
  void runProcessor(int32_t code);
  void finish(bool success, bool backToPage);

  // The selection for the page commands; when it is empty, the subscription of the
  // request's own URL. The first selected one, or null.
  USite* selectPackages();

  void getInfoPage(const RWCString& value);
  void goOnline(const RWCString& value);
  void showPage(const char* page);
  void relayForm();
  void loginFormPage();
  void confirmSubscription();

  void pageRedirect(const char* page);
  void urlRedirect(const XURL& url);
  // A small page of the proxy's own: status, reason and a text (escaped here).
  void answerPage(int status, const char* reason, const RWCString& text);
  void answerNoContent();

  CConnection* connection_ = nullptr;
  PCCommandOwner* owner_ = nullptr;
  CHttpRequest request_;
  int32_t code_ = 0;
  std::unique_ptr<PCCommand> command_;
  std::unique_ptr<PCCommandProcessor> processor_;
  XAttrList others_{"", "&"};
  int32_t index_ = -1;
};

}  // namespace corvia
