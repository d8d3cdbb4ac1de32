// The application as the proxycache commands see it (PCCommandOwner): the preferences they
// set and the state they keep. The rest of the interface is the application's own members.
#include "shell/PCApplication.h"

namespace corvia {

// The token the program's pages carry in their command links and forms.
bool PCApplication::commandTokenMatches(const RWCString& given) {
  return commandToken_.matches(given.view());
}

RWCString PCApplication::commandTokenText() {
  return commandToken_.text();
}

void PCApplication::runPatcher() {
  patcher_.run();
}

void PCApplication::setTimestamping(int32_t where) {
  preferences_.timestamping() = where;
}

void PCApplication::setOnline(bool online) {
  preferences_.online() = online;
}

void PCApplication::setOnlineType(int32_t type) {
  preferences_.onlineType() = type;
}

void PCApplication::setInCacheMarkup(const RWCString& markup) {
  preferences_.setInCacheMarkup(markup);
}

void PCApplication::setOutCacheMarkup(const RWCString& markup) {
  preferences_.setOutCacheMarkup(markup);
}

void PCApplication::setConnection(const RWCString& entry) {
  preferences_.connection() = entry;
}

void PCApplication::setConnName(const RWCString& user) {
  preferences_.connName() = user;
}

void PCApplication::setConnPassword(const RWCString& password) {
  preferences_.cacheGlue() = password;
}

void PCApplication::setHttpProxy(const XURL& proxy) {
  preferences_.httpProxy() = proxy;
}

void PCApplication::setHelp(bool on) {
  preferences_.help() = on;
}

void PCApplication::setFirstTime(bool on) {
  preferences_.firstTime() = on;
}

// The preferences keep it, where the page variables "commanderror" and "commanderrorshort"
// read it.
void PCApplication::setCommandError(const RWCString& text) {
  preferences_.commandError() = text;
}

}  // namespace corvia
