/*
 * Checks how text such as "proxycache=pc_deliver&pc_package=x" becomes a PCCommand. The static
 * keyword tables give a code for a name, parse sorts the pairs into commands, parameters and
 * others, and getParam, token and error read the result. The parsing tests work through rows of
 * cases with a fresh PCCommand for each row, so nothing carries over between them. The keyword
 * tables are shared by the instances; the last test clears them and then has a new PCCommand fill
 * them again.
 */
#include "proxy/PCCommand.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/XAttrList.h"

namespace corvia {
namespace {

// "code=value" of each entry, joined by "|".
std::string entries(const std::vector<PCCommand::Entry>& list) {
  std::string out;
  for (const PCCommand::Entry& e : list) {
    // The separator goes before each entry but the first, so an empty list gives "" and two
    // entries give "1=1|6=now". An entry adds at least its "=", so out is empty only before the
    // first one.
    if (!out.empty()) {
      out += "|";
    }
    out += std::to_string(e.code) + "=" + e.value.str();
  }
  return out;
}

// Each keyword is looked up in both tables and has a code in one at most; 0 is the answer for a
// name the table does not hold.
TEST(PCCommandTest, EveryKeywordOfBothTablesHasItsCode) {
  struct Case {
    const char* keyword;
    int32_t command;
    int32_t param;
  };

  // Several names may share a code, as pc_subscribe and pc_subscribesite do with 1. The codes have
  // gaps (no command 19 or 20, no parameter 4 or 41 to 45), so a row's position does not tell its
  // code. The last rows show that case is ignored and that an unknown name, the word proxycache
  // itself and empty text give 0 twice.
  const Case cases[] = {
      {"pc_subscribe", 1, 0},
      {"pc_subscribesite", 1, 0},
      {"pc_configure", 2, 0},
      {"pc_configuresite", 2, 0},
      {"pc_unsubscribe", 3, 0},
      {"pc_deletesite", 3, 0},
      {"pc_empty", 4, 0},
      {"pc_emptysite", 4, 0},
      {"pc_getinfo", 5, 0},
      {"pc_deliver", 6, 0},
      {"pc_deliversite", 6, 0},
      {"pc_abort", 7, 0},
      {"pc_abortsite", 7, 0},
      {"pc_setprefs", 8, 0},
      {"pc_goonline", 9, 0},
      {"pc_getfresh", 10, 0},
      {"pc_sitefresh", 10, 0},
      {"pc_unfresh", 11, 0},
      {"pc_unfreshsite", 11, 0},
      {"pc_bypasscache", 12, 0},
      {"pc_specbegin", 13, 0},
      {"pc_specend", 14, 0},
      {"pc_watchbegin", 15, 0},
      {"pc_watchend", 16, 0},
      {"pc_showmap", 17, 0},
      {"pc_siteindex", 17, 0},
      {"pc_specify", 18, 0},
      {"pc_helpenable", 21, 0},
      {"pc_helpdisable", 22, 0},
      {"pc_1sttimeenable", 23, 0},
      {"pc_1sttimedisable", 24, 0},
      {"pc_goto", 25, 0},
      {"pc_autoform", 26, 0},
      {"pc_recordstart", 27, 0},
      {"pc_recordstop", 28, 0},
      {"pc_set", 29, 0},
      {"pc_login", 30, 0},
      {"pc_loginform", 31, 0},
      {"pc_patch", 32, 0},
      {"pc_schedcreate", 33, 0},
      {"pc_schedremove", 34, 0},
      {"pc_siteusername", 0, 1},
      {"pc_sitepassword", 0, 2},
      {"pc_sitesection", 0, 3},
      {"pc_packagetype", 0, 5},
      {"pc_sitemaxk", 0, 6},
      {"pc_sitemaxpages", 0, 7},
      {"pc_sitemaxpagek", 0, 8},
      {"pc_siteschedule", 0, 9},
      {"pc_scheduleday", 0, 10},
      {"pc_schedulehour", 0, 11},
      {"pc_schedulemin", 0, 12},
      {"pc_schedulesec", 0, 13},
      {"pc_scheduleampm", 0, 14},
      {"pc_schedtoremove", 0, 15},
      {"pc_freqhours", 0, 16},
      {"pc_freqmins", 0, 17},
      {"pc_freqdaily", 0, 18},
      {"pc_freqweekdaily", 0, 19},
      {"pc_freqweekly", 0, 20},
      {"pc_freqset", 0, 21},
      {"pc_specname", 0, 22},
      {"pc_specpage", 0, 23},
      {"pc_specdig", 0, 24},
      {"pc_specinlineext", 0, 25},
      {"pc_specdigext", 0, 26},
      {"pc_specedition", 0, 27},
      {"pc_specnocache", 0, 28},
      {"pc_specboundary", 0, 29},
      {"pc_specboundaryhref", 0, 30},
      {"pc_specadjuncts", 0, 31},
      {"pc_specdigmime", 0, 32},
      {"pc_specinlinemime", 0, 33},
      {"pc_timestamping", 0, 34},
      {"pc_online", 0, 35},
      {"pc_onlinetype", 0, 36},
      {"pc_outcachetag", 0, 37},
      {"pc_incachetag", 0, 38},
      {"pc_maxcache", 0, 39},
      {"pc_proxy", 0, 40},
      {"pc_connection", 0, 46},
      {"pc_connectname", 0, 47},
      {"pc_connectpassword", 0, 48},
      {"pc_loginurl", 0, 49},
      {"pc_ssimprobe", 0, 50},
      {"pc_package", 0, 51},
      {"pc_url", 0, 52},
      {"pc_onsuccess", 0, 53},
      {"pc_onfailure", 0, 54},
      {"PC_DeLiVeR", 6, 0},
      {"pc_foo", 0, 0},
      {"proxycache", 0, 0},
      {"", 0, 0},
  };
  for (const Case& c : cases) {
    // The checks below do not stop the loop, so the trace is what ties a failure to its keyword.
    SCOPED_TRACE(c.keyword);
    EXPECT_EQ(PCCommand::commandCode(c.keyword), c.command);
    EXPECT_EQ(PCCommand::paramCode(c.keyword), c.param);
  }
}

TEST(PCCommandTest, ParsesCommandsParametersAndOthers) {
  struct Case {
    const char* name;
    const char* text;
    // The result expected of parse. Where it is false the three lists are expected to be empty, so
    // a refused text leaves no half-read pairs behind.
    bool command;
    // Written as entries() prints them. A command named by proxycache has the value "1", while one
    // named by its own pair keeps that pair's value: pc_deliver=now gives "6=now". The command
    // from proxycache comes first even if its pair stands later in the text.
    const char* commands;
    const char* params;
    const char* others;  // the others list joined by "&"
  };

  const Case cases[] = {
      {"mixed-case command", "proxycache=PC_Deliver&pc_package=http://a.com/p.htm", true, "6=1",
       "51=http://a.com/p.htm", ""},
      {"capitalised command name is no command", "Proxycache=pc_deliver&pc_package=x", false, "",
       "", ""},
      {"intercept carries parameters only", "proxycache=intercept&pc_online=offline", true, "",
       "35=offline", ""},
      {"intercept in any case", "proxycache=InterCept&pc_goonline=online", true, "9=online", "",
       ""},
      {"commands named as pairs follow in text order",
       "pc_deliver=now&proxycache=pc_subscribe&pc_deliver=x", true, "1=1|6=now|6=x", "", ""},
      {"the first proxycache pair counts, others are skipped",
       "proxycache=pc_abort&PROXYCACHE=pc_deliver&proxycache=pc_empty", true, "7=1", "", ""},
      {"escapes are decoded", "proxycache=pc_set&pc_url=http%3A%2F%2Fa.com%2F%3Fq%3D1%26b%2B2",
       true, "29=1", "52=http://a.com/?q=1&b+2", ""},
      {"plus is a blank", "proxycache=pc_configure&pc_packagetype=News+%26+Reference", true, "2=1",
       "5=News & Reference", ""},
      {"keywords ignore case", "proxycache=pc_configure&PC_SiteMaxK=12", true, "2=1", "6=12", ""},
      {"others are escaped again",
       "proxycache=pc_set&%24color=dark%20blue&pc_foo=a%2Bb&user=me%40x", true, "29=1", "",
       "$color=dark%20blue&pc_foo=a%2Bb&user=me%40x"},
      {"image button with a package in its name",
       "proxycache=pc_configure&pc_package%2Fhttp%3A%2F%2Fx.site.com%2Fa.htm.x=12&"
       "pc_package%2Fhttp%3A%2F%2Fx.site.com%2Fa.htm.y=7",
       true, "2=1", "51=http://x.site.com/a.htm",
       "pc_package%2Fhttp%3A%2F%2Fx.site.com%2Fa.htm.y=7"},
      {"image button named by a command", "proxycache=intercept&pc_deliver.x=3&pc_deliver.y=4",
       true, "6=3", "", "pc_deliver.y=4"},
      {"site fields with .x keep their names",
       "proxycache=pc_login&user.xid=me&login.x=5&login.y=6&a.x.b=1", true, "30=1", "",
       "user.xid=me&login.x=5&login.y=6&a.x.b=1"},
      {"a value with slash stays whole", "proxycache=pc_set&pc_url=http://a.com/b/c", true, "29=1",
       "52=http://a.com/b/c", ""},
      {"the token is kept apart", "proxycache=pc_setprefs&pc_token=abc&pc_online=online", true,
       "8=1", "35=online", ""},
      {"empty text", "", false, "", "", ""},
      {"no proxycache pair", "a=1&b=2", false, "", "", ""},
      {"unknown command", "proxycache=pc_foo&pc_package=x", false, "", "", ""},
      {"broken escape", "proxycache=pc_set&pc_url=%zz", false, "", "", ""},
      {"escape cut at the end", "proxycache=pc_set&pc_url=a%2", false, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // New objects for each row keep the entries of one text out of the next comparison.
    PCCommand command;
    XAttrList others("", "&");
    EXPECT_EQ(command.parse(c.text, &others), c.command);
    EXPECT_EQ(entries(command.commands()), c.commands);
    EXPECT_EQ(entries(command.params()), c.params);
    // The others come back as text in their old order, but not always letter for letter: the name
    // %24color returns as $color, while the blank in its value stays %20.
    EXPECT_EQ(others.text("&").str(), c.others);
  }
}

TEST(PCCommandTest, RefusedTextsSayWhyWhenTheyNamedACommand) {
  struct Case {
    const char* text;
    // Empty when the text names no command at all, which lets a caller tell ordinary form data
    // from a command that could not be read. In the last row "G" is no hex digit, so %G0 cannot be
    // decoded.
    const char* error;
  };

  const Case cases[] = {
      {"a=1", ""},
      {"proxycache=pc_foo", "Unknown command \"pc_foo\"."},
      {"proxycache=pc_deliver&pc_package=%G0", "The command text holds a broken escape."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    PCCommand command;
    // The list for the others may be null; the text is still read and judged in the same way.
    EXPECT_FALSE(command.parse(c.text, nullptr));
    EXPECT_EQ(command.error().str(), c.error);
  }
}

TEST(PCCommandTest, GetParamGivesTheFirstValueAndOthersNeedAList) {
  PCCommand command;
  // The pair x=1 belongs to the others and has nowhere to go here, yet the parse still succeeds.
  // The doubled names show that the first value wins.
  ASSERT_TRUE(command.parse(
      "proxycache=pc_deliver&pc_package=one&pc_package=two&pc_token=t1&pc_token=t2&x=1", nullptr));
  // A marker that no pair contains, so the checks can tell a value that was written from one that
  // was left alone.
  RWCString value = "untouched";
  EXPECT_TRUE(command.getParam(PCCommand::kPackage, value));
  EXPECT_EQ(value, "one");
  // Set again, since the variable now holds "one" and the next lookup must be seen to change
  // nothing.
  value = "untouched";
  EXPECT_FALSE(command.getParam(PCCommand::kOnSuccess, value));
  EXPECT_EQ(value, "untouched");
  EXPECT_EQ(command.token(), "t1");
}

TEST(PCCommandTest, ClearedTablesAreFilledAgainByTheNextCommand) {
  // Constructed first so that the tables are loaded whichever tests ran before this one.
  PCCommand first;
  ASSERT_TRUE(PCCommand::keywordsLoaded());
  // The tables are cleared while an instance is still alive; they do not belong to any one object.
  PCCommand::clearKeywords();
  EXPECT_FALSE(PCCommand::keywordsLoaded());
  PCCommand second;
  EXPECT_TRUE(PCCommand::keywordsLoaded());
  // Looks up a real keyword as well, since the loaded flag alone would not show that the contents
  // are back.
  EXPECT_EQ(PCCommand::commandCode("pc_patch"), PCCommand::kPatch);
}

}  // namespace
}  // namespace corvia
