// The values of the page variables: what the pages show of the subscriptions, their caches
// and site descriptions, the preferences and the requests the proxy saw last.
#include <cstdio>
#include <string>
#include <string_view>

#include "browsers/XBrowser.h"
#include "engine/UCache.h"
#include "engine/UCacheEntry.h"
#include "engine/USite.h"
#include "foundation/XTimeText.h"
#include "proxy/PCCommand.h"
#include "shell/PCApplication.h"
#include "shell/PCOemConfig.h"
#include "shell/PCTemplateContext.h"
#include "transport/HttpUtil.h"
#include "transport/XURL.h"

namespace corvia {

namespace {

constexpr TemplateValue kOutside = TemplateValue::kOutside;

// The first `limit` bytes of `text` followed by "..." when it is longer, cut before a UTF-8
// sequence that would be split.
RWCString shortened(const RWCString& text, size_t limit) {
  if (text.length() <= limit) {
    return text;
  }
  // The cut moves back while it stands on a continuation byte. With limit 50 and a three-byte
  // character at bytes 49 to 51, text[50] is a continuation byte, so the cut becomes 49 and the
  // whole character is dropped. The result can be three bytes longer than the limit because of the
  // dots.
  size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
    --cut;
  }
  return text(0, cut) + "...";
}

RWCString escaped(const RWCString& text) {
  // urlEscape works in place, so it is given a copy and the caller's text stays as it was.
  RWCString out = text;
  urlEscape(out);
  return out;
}

RWCString decimal(int64_t value) {
  return RWCString(std::to_string(value));
}

// "[<url> NOT IN CACHE!]"
RWCString notInCache(const XURL& url) {
  return "[" + url.text() + " NOT IN CACHE!]";
}

// The fetch time in the local zone as "%m/%d/%y %H:%M:%S"; empty when the zone cannot place
// it.
RWCString pageDate(XTime time) {
  const auto c = time.localCalendar();
  if (!time.isValid() || !c) {
    return RWCString();
  }
  // The finished text has 17 characters, which the buffer holds with room to spare. The year is
  // cut to two digits, so 2007 prints as 07.
  char text[32];
  std::snprintf(text, sizeof text, "%02d/%02d/%02d %02d:%02d:%02d", c->month, c->day, c->year % 100,
                c->hour, c->minute, c->second);
  return RWCString(text);
}

// sub_titleshort: a long title that reads as a URL keeps its scheme, host and file name.
RWCString shortTitle(const RWCString& title) {
  if (title.length() <= 50) {
    return title;
  }
  XURL url;
  // The search for "://" comes first, so an ordinary title is not parsed as a URL. A title that
  // fails any of these tests falls through to the plain cut at 50 bytes.
  if (title.contains("://") && url.set(title, XURL::kSetText) && url.scheme() != 0 &&
      !url.text(XURL::kFormHost).isNull()) {
    return url.text(XURL::kFormScheme) + "://" + url.text(XURL::kFormHost) + " .../" +
           url.text(XURL::kFormFileName);
  }
  return shortened(title, 50);
}

RWCString joined(const XStringList& list, const char* separator) {
  // The separator goes in front of every entry but the first, so an empty list gives an empty text
  // and a single entry stands alone.
  RWCString out;
  for (int32_t i = 0; i < list.entries(); ++i) {
    if (i > 0) {
      out += separator;
    }
    out += list.at(i);
  }
  return out;
}

// The part of a version text that the word asks for: ".major", ".minor" or ".rev".
RWCString versionPart(const RWCString& word, const RWCString& version) {
  // The suffix picks index 0, 1 or 2 for splitFileName. A word without one of these suffixes gets
  // the whole version text.
  if (word.contains(".major")) {
    return splitFileName(version, 0);
  }
  if (word.contains(".minor")) {
    return splitFileName(version, 1);
  }
  if (word.contains(".rev")) {
    return splitFileName(version, 2);
  }
  return version;
}

// The name in the site description wins. Without one, the title of the cached package page is
// used, and the result is empty when the package URL does not parse or has no cache entry.
RWCString siteTitle(USite& site, UCacheMgr& caches) {
  if (!site.description().name().isNull()) {
    return site.description().name();
  }
  XURL url;
  UCacheEntry entry;
  if (url.set(site.packageUrl(), XURL::kSetText) && caches.fetchEntry(url, entry)) {
    return entry.title;
  }
  return RWCString();
}

}  // namespace

// Writes the value of one built-in variable to `text` and returns what kind of text it is; on
// kUnresolved `text` is left alone. The subscription values need a current site in `processor`,
// while kSectionChecked also copes with none.
TemplateValue PCTemplateContext::variableValue(UTemplateProcessor& processor,
                                               PageVariable variable,
                                               RWCString& text) {
  USite* const site = processor.currentSite();
  UCacheMgr& caches = *app_.cacheManager();
  PCPreferences& prefs = app_.preferences();
  const XURL& pageUrl = prefs.lastPageRequest().url();
  UCacheEntry entry;
  // Fills `entry` as a side effect, so `entry` may be read only after this has returned true. It
  // is a lambda so that the cache is asked only by the page variables, and an empty URL is turned
  // away before that.
  auto pageEntry = [&]() { return !pageUrl.isEmpty() && caches.fetchEntry(pageUrl, entry); };
  switch (variable) {
    case PageVariable::kProductName:
      // Without a configuration the name is the same "Velko" that PCOemConfig has as its default.
      text = app_.config() == nullptr ? RWCString("Velko") : app_.config()->productName();
      return kOutside;
    case PageVariable::kHome:
      text = "http://" + app_.pseudoHost() + "/";
      return kOutside;
    case PageVariable::kErrorUrl:
      text = "http://" + app_.pseudoHost() + "/post.cgi";
      return kOutside;
    case PageVariable::kSubscriptionCount:
      text = decimal(siteCount());
      return kOutside;
    case PageVariable::kSubTitle:
      text = siteTitle(*site, caches);
      return kOutside;
    case PageVariable::kSubTitleShort:
      text = shortTitle(siteTitle(*site, caches));
      return kOutside;
    case PageVariable::kSubCover:
      text = site->description().href().text();
      return kOutside;
    case PageVariable::kSiteType:
      // The quotation marks are part of the value, so a template must not add its own.
      text = "\"" + site->category() + "\"";
      return kOutside;
    case PageVariable::kSubConfigUrl:
      text = escaped(site->packageUrl());
      return kOutside;
    case PageVariable::kSubPrettyConfigUrl:
      text = site->packageUrl();
      return kOutside;
    case PageVariable::kSubActivity:
      text = site->isBusy() ? "is currently downloading." : "is inactive.";
      return kOutside;
    case PageVariable::kSubLastUpdate:
      // An invalid time means there is no update to report, so it must not reach relativeTimeText.
      text = site->lastUpdate().isValid() ? relativeTimeText(site->lastUpdate())
                                          : RWCString("*EMPTY*");
      return kOutside;
    case PageVariable::kSubLastUpdateLength:
      text = durationText(site->updateLength());
      return kOutside;
    case PageVariable::kSubPublications:
      text = joined(site->publications(), ", ");
      return kOutside;
    case PageVariable::kPageUrl:
      text = pageUrl.text();
      return kOutside;
    case PageVariable::kPageQUrl:
      text = escaped(pageUrl.text());
      return kOutside;
    case PageVariable::kPageHitCount:
      // The condition is complete before either branch runs, so hitCount is read from a filled
      // entry. A page that is not cached shows the marker text and not a count of 0, which would
      // look like a cached page without hits.
      text = pageEntry() ? decimal(entry.hitCount) : notInCache(pageUrl);
      return kOutside;
    case PageVariable::kPageDate:
      text = pageEntry() ? pageDate(entry.fetchTime) : notInCache(pageUrl);
      return kOutside;
    case PageVariable::kPageTitle:
      // Unlike the hit count and the date, a missing page gives an empty title and no marker.
      text = pageEntry() ? entry.title : RWCString();
      return kOutside;
    case PageVariable::kSubTotalPageSize:
      // The division drops the remainder: 2500 bytes show as "2k", and anything below 1024 shows
      // as "0k".
      text = decimal(site->pageSize() / 1024) + "k";
      return kOutside;
    case PageVariable::kSubTotalPageCount:
      text = decimal(site->pageCount());
      return kOutside;
    case PageVariable::kSitePagesUnread: {
      UCache* cache = caches.getCache(site->packageUrl(), false);
      // A missing cache is told apart from one that has been delivered and read completely, which
      // shows 0.
      text = cache == nullptr ? RWCString("Not delivered") : decimal(cache->unreadPageCount());
      return kOutside;
    }
    case PageVariable::kPackageDesc:
      // The loop appends to `text`, so whatever the caller left in it has to go first.
      text.clear();
      for (int32_t i = 0; i < packageCount(); ++i) {
        // The test is on the text gathered so far and not on the index, so empty names at the
        // start leave no leading separator: "", "A" and "B" give "A, B".
        if (!text.isNull()) {
          text += ", ";
        }
        text += packageAt(i)->name();
      }
      return kOutside;
    case PageVariable::kSubForm:
      text = site->description().form().text();
      return kOutside;
    case PageVariable::kSiteLoginForm:
      text = site->description().loginFormHref().text();
      return kOutside;
    case PageVariable::kSiteLogin:
      text = site->description().login();
      return kOutside;
    case PageVariable::kSiteError:
      text = site->error();
      return kOutside;
    case PageVariable::kSiteErrorShort:
      text = shortened(site->error(), 60);
      return kOutside;
    case PageVariable::kSiteScheduleDesc:
      text = site->schedule().description();
      return kOutside;
    case PageVariable::kSiteNextUpdate:
      // A schedule without a next due time has nothing to show either.
      text = site->schedule().kind() == 0 || !site->schedule().nextDue().isValid()
                 ? RWCString("No scheduling")
                 : relativeTimeText(site->schedule().nextDue());
      return kOutside;
    case PageVariable::kCommandError:
      text = prefs.commandError();
      return kOutside;
    case PageVariable::kCommandErrorShort:
      text = shortened(prefs.commandError(), 60);
      return kOutside;
    case PageVariable::kSectionName:
      // Outside a section the variable's own word is returned, as kLiteral because it comes from
      // this code. A real section name belongs to the site's data and is returned as kOutside.
      text = processor.currentSection() == nullptr ? RWCString("sectionname")
                                                   : processor.currentSection()->name();
      return processor.currentSection() == nullptr ? TemplateValue::kLiteral : kOutside;
    case PageVariable::kSectionChecked:
      // Both pointers are tested before sectionSelected is called. The result is one of two fixed
      // words, hence kLiteral below.
      text = site != nullptr && processor.currentSection() != nullptr &&
                     sectionSelected(site, processor.currentSection()->name())
                 ? "CHECKED"
                 : "";
      return TemplateValue::kLiteral;
    case PageVariable::kLastNetUrl:
      text = prefs.lastNetworkRequest().url().text();
      return kOutside;
    case PageVariable::kLastNetQUrl:
      text = escaped(prefs.lastNetworkRequest().url().text());
      return kOutside;
    default:
      // "command" and the condition variables have no value: the word stands.
      return TemplateValue::kUnresolved;
  }
}

// Looks `name` up among the preferences. A branch that sets `text` and does not return itself ends
// at the common kOutside; kUnresolved tells namedValue to go on searching.
TemplateValue PCTemplateContext::preferenceValue(const RWCString& name, RWCString& text) {
  PCPreferences& prefs = app_.preferences();
  if (name == "onlinetype") {
    // A number other than 0 and 1 leaves the word unresolved, since the choice below would
    // otherwise show it as "local".
    if (prefs.onlineType() != 0 && prefs.onlineType() != 1) {
      return TemplateValue::kUnresolved;
    }
    text = prefs.onlineType() == 0 ? "dialup" : "local";
  } else if (name == "online") {
    text = prefs.online() ? "online" : "offline";
  } else if (name == "connectcount") {
    text = connectionCount() > 0 ? "yes" : "no";
  } else if (name == "connectionname") {
    text = prefs.connection();
  } else if (name == "connusername") {
    text = prefs.connName();
  } else if (name == "connpassword") {
    // Never the password itself: a page may be read by whoever reaches the proxy.
    text = prefs.cacheGlue().isNull() ? "" : PCCommand::kSecretPlaceholder;
  } else if (name == "timestamping") {
    const int32_t where = prefs.timestamping();
    // timestampingText turns an unknown number into "none", so the range is checked here first: a
    // stored 7 stays unresolved and does not pass for a valid setting.
    if (where < 0 || where > 2) {
      return TemplateValue::kUnresolved;
    }
    text = timestampingText(where);
  } else if (name == "outcachetag") {
    // The preference consists of tags, by default an em pair, so it is reported as kMarkup and
    // kept apart from ordinary outside text.
    text = prefs.outCacheMarkupText();
    return TemplateValue::kMarkup;
  } else if (name == "incachetag") {
    text = prefs.inCacheMarkupText();
    return TemplateValue::kMarkup;
  } else if (name == "nativehomeurl") {
    XBrowser* browser = app_.browserManager().current();
    text = browser == nullptr ? RWCString() : browser->nativeHomeUrl();
  } else if (name == "commandtoken") {
    text = commandToken();
    return TemplateValue::kLiteral;
  } else {
    return TemplateValue::kUnresolved;
  }
  return kOutside;
}

// Looks `name` up among the values of one subscription: first those of the site itself, then those
// of its first dig specification.
TemplateValue PCTemplateContext::subscriptionValue(USite& site,
                                                   const RWCString& name,
                                                   RWCString& text) {
  if (name == "sitessimprobe") {
    text = site.description().ssimprobe();
  } else if (name == "sitecontact") {
    text = site.description().contact();
  } else if (name == "siteusername") {
    text = site.userName();
  } else if (name == "sitepassword") {
    // As with connpassword, the page learns only whether a password is set.
    text = site.password().isNull() ? "" : PCCommand::kSecretPlaceholder;
  } else if (name == "sitemaxk") {
    text = decimal(site.maxKB());
  } else if (name == "sitemaxpages") {
    text = decimal(site.maxPages());
  } else if (name == "siteschedule") {
    text = site.schedule().text();
  } else if (name.startsWith("siteconfigversion")) {
    text = versionPart(name, site.configVersion());
  } else if (name.startsWith("siteversion")) {
    text = versionPart(name, site.description().version());
  } else {
    const auto& items = site.description().items();
    // The remaining names describe a dig specification, and front() needs at least one item. Only
    // the first item is shown, even when the description holds more.
    if (items.empty()) {
      return TemplateValue::kUnresolved;
    }
    const UDigSpec& dig = *items.front();
    if (name == "siteinlineext") {
      text = dig.extensionsText(UDigSpec::kInline);
    } else if (name == "sitedigext") {
      text = dig.extensionsText(UDigSpec::kLinks);
    } else if (name == "siteboundary") {
      text = dig.boundaryName();
    } else if (name == "siteboundaryhref") {
      text = dig.boundaryHref().text();
    } else if (name == "sitedig") {
      text = decimal(dig.digLevel());
    } else if (name == "siteadjuncts") {
      text = dig.adjuncts() ? "yes" : "no";
    } else if (name == "siteinlinemime") {
      text = dig.mimes(UDigSpec::kInline).join();
    } else if (name == "sitedigmime") {
      text = dig.mimes(UDigSpec::kLinks).join();
    } else {
      return TemplateValue::kUnresolved;
    }
  }
  return kOutside;
}

TemplateValue PCTemplateContext::namedValue(UTemplateProcessor& processor,
                                            const RWCString& name,
                                            RWCString& text) {
  const TemplateValue from = preferenceValue(name, text);
  // Preferences come first, so a name known to both lookups would give the preference. A
  // preference that is known but out of range also goes on to the subscription, which has no such
  // name, and so ends as unresolved.
  if (from != TemplateValue::kUnresolved || processor.currentSite() == nullptr) {
    return from;
  }
  return subscriptionValue(*processor.currentSite(), name, text);
}

// Answers the yes-or-no variables. The conditions about a subscription are false when there is no
// current site, and a variable that is not a condition is false as well.
bool PCTemplateContext::conditionValue(UTemplateProcessor& processor, PageVariable variable) {
  USite* const site = processor.currentSite();
  PCPreferences& prefs = app_.preferences();
  const XURL& pageUrl = prefs.lastPageRequest().url();
  UCacheEntry entry;
  auto pageEntry = [&]() {
    return !pageUrl.isEmpty() && app_.cacheManager()->fetchEntry(pageUrl, entry);
  };
  switch (variable) {
    case PageVariable::kSubEmpty:
      return site != nullptr && site->pageCount() == 0;
    case PageVariable::kSubLive:
      // A subscription listed in activeDeliveries counts as live even while isBusy is false.
      return site != nullptr && (site->isBusy() || app_.activeDeliveries().contains(site));
    case PageVariable::kAnyLive:
      for (int32_t i = 0; i < siteCount(); ++i) {
        if (siteAt(i)->isBusy()) {
          return true;
        }
      }
      return false;
    case PageVariable::kIsPageHit:
      // pageEntry() must stand on the left, because it fills the entry whose hitCount is tested. A
      // cached page with no hits gives false.
      return pageEntry() && entry.hitCount != 0;
    case PageVariable::kIsPageBinary: {
      // A page that is not in the cache has no known type and is not reported as binary.
      if (!pageEntry()) {
        return false;
      }
      const RWCString& type = entry.contentType();
      // "image/gif" is binary and "text/html" is not. An empty type contains neither spelling and
      // therefore counts as binary.
      return !type.contains("text") && !type.contains("TEXT");
    }
    case PageVariable::kNoSites:
      return siteCount() == 0;
    case PageVariable::kIsPageMap: {
      int32_t x = 0;
      int32_t y = 0;
      // The extension is compared before the click is parsed. The coordinates are there only
      // because parseMapClick wants somewhere to put them; the answer is whether it succeeds.
      return pageUrl.text(XURL::kFormExtension).isEqualNoCase("map") &&
             parseMapClick(pageUrl, x, y);
    }
    case PageVariable::kIsHelp:
      return prefs.help();
    case PageVariable::kIs1stTime:
      return prefs.firstTime();
    case PageVariable::kIsSiteConfigurable:
      return site != nullptr && !site->description().form().isEmpty();
    case PageVariable::kIsSiteError:
      return site != nullptr && !site->error().isNull();
    case PageVariable::kIsSiteSectioned:
      return site != nullptr && !site->description().sections().empty();
    case PageVariable::kIsPackageDesign: {
      XURL url;
      // The directory is looked at only after the package URL has parsed and shown a scheme. The
      // comparison ignores case and takes the whole directory, so a folder below "/user/" does not
      // match.
      return site != nullptr && url.set(site->packageUrl(), XURL::kSetText) && url.scheme() != 0 &&
             url.text(XURL::kFormDirectory).isEqualNoCase("/user/");
    }
    case PageVariable::kIsSiteUnauthenticated:
      if (site == nullptr || site->description().login() != "required") {
        return false;
      }
      // What counts as proof of a login depends on the site. Without a login form a stored user
      // name is enough; with one, a recorded login request is needed and the user name is not
      // considered.
      return site->description().loginFormHref().isEmpty() ? site->userName().isNull()
                                                           : site->loginRequest().url().isEmpty();
    default:
      return false;
  }
}

}  // namespace corvia
