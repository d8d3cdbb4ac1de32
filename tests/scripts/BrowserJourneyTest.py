"""A user's whole journey in a real browser: delivery staged in a program directory of its own,
Chromium driven through WebDriver with delivery as its proxy, and Debian's SQLite documentation
served by nginx on loopback as the site. The user opens the start page, subscribes the site
through the subscription form at dig level 2, delivers it now, watches the deliveries page
until the delivery has ended, goes offline (nginx is stopped too), opens the site from the
start page and follows ten links, each answered from the cache, then a link that was not
delivered, which gets the offline page, and unsubscribes. Every page must load without an
error in the browser's console and show what the step did. Screenshots of the start page,
the form, the deliveries page and the offline page are left in the given directory.

Usage: BrowserJourneyTest.py CMAKE STAGE_SCRIPT DATA_DIR DELIVERY SCREENSHOT_DIR
"""

import os
import re
import sys
import time

sys.dont_write_bytecode = True  # nothing is written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import corvia_browser as cb  # noqa: E402

BEGAN = time.monotonic()
SITE_NAME = "SQLite documentation"
LINKS_TO_FOLLOW = 10


def field(browser, label):
    """The form field that the label beginning with `label` names."""
    for element in browser.driver.find_elements("tag name", "label"):
        if element.text.startswith(label):
            target = element.get_attribute("for")
            if target:
                return browser.driver.find_element("id", target)
    raise cb.Failure("the form has no field labelled %r:\n%s" % (label, browser.text()))


def link(browser, text, what):
    """The link whose text is `text` (the first one)."""
    for element in browser.driver.find_elements("tag name", "a"):
        if element.text.strip() == text:
            return element
    raise cb.Failure("%s: no link %r on the page:\n%s" % (what, text, browser.text()))


def click(browser, element, what):
    """Follows a link or presses a button as the user does, and checks the page it leads to."""
    from selenium.common.exceptions import WebDriverException

    try:
        element.click()
    except WebDriverException as error:
        raise cb.Failure("%s did not load: %s" % (what, error.msg))
    browser.check_loaded(what)


def site_entry(browser):
    """The start page's entry of the subscribed site (its list item), or None."""
    for item in browser.driver.find_elements("css selector", "ul.sites li"):
        if SITE_NAME in item.text:
            return item
    return None


# The links of the page shown that lead to pages (".html") below `prefix` and can be seen,
# each as [its index in document.links, its URL without fragment, whether the proxy marked it
# as leading to a page that was not delivered (the default markup puts it inside <em>)].
# Asked in one call: a page of the site may have a thousand links.
LINKS_SCRIPT = """
const prefix = arguments[0];
const found = [];
Array.from(document.links).forEach((a, i) => {
  const href = a.href.split('#')[0];
  if (href.startsWith(prefix) && href.endsWith('.html') && a.getClientRects().length > 0) {
    found.push([i, href, a.parentElement.tagName === 'EM']);
  }
});
return found;
"""


def site_links(browser, site_prefix, visited):
    """(URL, element, marked) for each link of the page shown to a page of the site not yet
    visited; marked when the proxy shows that its page was not delivered."""
    found = browser.driver.execute_script(LINKS_SCRIPT, site_prefix)
    return [(href, Link(browser, index), marked) for index, href, marked in found
            if href not in visited]


class Link:
    """A link of the page shown, found again by its index when it is used."""

    def __init__(self, browser, index):
        self._browser = browser
        self._index = index

    def element(self):
        return self._browser.driver.execute_script(
            "const a = document.links[arguments[0]]; a.scrollIntoView({block: 'center'});"
            " return a;", self._index)


def main():
    cmake, stage_script, data, delivery, shots = sys.argv[1:6]
    cb.need_browser()
    cb.need_nginx_with_docs()
    if os.path.exists(os.path.join(shots, "failed.png")):
        os.remove(os.path.join(shots, "failed.png"))  # left by an earlier run
    with cb.Workspace() as work:
        nginx = cb.Nginx(work, cb.SQLITE_DOCS)
        program = cb.Program(work, cmake, stage_script, data, delivery)
        program.start(["-h", "proxycache=pc_setprefs&pc_online=online"])
        browser = cb.Browser(work, program.proxy())
        try:
            journey(browser, program, nginx, shots)
        except cb.Failure:
            browser.screenshot(shots, "failed")
            print("--- delivery's output\n" + program.output())
            raise
    step("the journey passed")


def step(text):
    """Tells where the journey is, with the seconds since the test began."""
    print("%6.1f s  %s" % (time.monotonic() - BEGAN, text), flush=True)


def journey(browser, program, nginx, shots):
    start = nginx.url("/index.html")
    site_prefix = nginx.url("/")

    # The start page, with nothing subscribed yet.
    step("the start page")
    browser.open(cb.pseudo("/"), "the start page")
    browser.expect_text("No site is subscribed yet.", "the start page")

    # The subscription form: the site at dig level 2.
    step("the subscription form")
    click(browser, link(browser, "Subscribe", "the start page"), "the subscription form")
    browser.expect_text("Subscribe to a site", "the subscription form")
    browser.screenshot(shots, "new")
    field(browser, "Address of the site").send_keys(start)
    field(browser, "Name").send_keys(SITE_NAME)
    level = field(browser, "Dig level")
    level.clear()
    level.send_keys("2")
    click(browser, browser.driver.find_element("id", "subscribe"), "subscribing")
    browser.expect_text(SITE_NAME, "the start page after subscribing")
    entry = site_entry(browser)
    if entry is None or "Last delivery: *EMPTY*" not in entry.text:
        raise cb.Failure("the new subscription is not listed as never delivered:\n"
                         + browser.text())

    # Deliver it now, and watch the deliveries page until the delivery has ended.
    step("delivering")
    click(browser, entry.find_element("link text", "Deliver now"), "the deliveries page")
    browser.expect_text("Deliveries", "the deliveries page")
    browser.expect_text(SITE_NAME, "the deliveries page while delivering", 10)
    browser.screenshot(shots, "status")

    def progress():
        """Whether the delivery has ended (the site is no longer listed, neither delivering nor
        waiting); the page is taken again once it counts pages."""
        text = browser.text()
        if re.search(r"Pages so far: [1-9]", text) and not progress.shown:
            browser.screenshot(shots, "status")
            progress.shown = True
        return "No delivery is under way." in text and SITE_NAME not in text

    progress.shown = False
    ended = cb.wait_for(progress, 90, 0.5)
    browser.check_loaded("the deliveries page as it renewed itself")
    if not ended:
        raise cb.Failure("the delivery did not end:\n" + browser.text())

    # Offline: the program is told so, and the site is gone from the network.
    step("going offline")
    nginx.stop()
    program.command("proxycache=pc_setprefs&pc_online=offline")
    click(browser, link(browser, "Subscribed sites", "the deliveries page"), "the start page")
    entry = site_entry(browser)
    if (entry is None or "Last delivery: *EMPTY*" in entry.text or "Error" in entry.text
            or not re.search(r"Unread pages: [1-9]", entry.text)):
        raise cb.Failure("the start page does not show the delivery:\n" + browser.text())
    browser.screenshot(shots, "home")

    # The site from the start page, then ten links, each from the cache.
    step("reading the site offline")
    click(browser, entry.find_element("link text", SITE_NAME), "the site's start page")
    browser.expect_text("SQLite", "the site's start page")
    visited = {browser.driver.current_url.split("#")[0]}
    trail = []  # the pages followed to here, to go back to where one has links left

    def back(why):
        if not trail:
            raise cb.Failure(why)
        browser.driver.back()
        browser.check_loaded("going back to " + trail.pop())

    followed = 0
    while followed < LINKS_TO_FOLLOW:
        choices = [(href, element)
                   for href, element, marked in site_links(browser, site_prefix, visited)
                   if not marked]
        if not choices:
            back("after %d links no page on the way links to a delivered page not seen yet"
                 % followed)
            continue
        href, element = choices[0]
        what = "link %d (%s)" % (followed + 1, href)
        trail.append(browser.driver.current_url)
        click(browser, element.element(), what)
        if browser.driver.current_url.split("#")[0] != href:
            raise cb.Failure("%s led to %s:\n%s" % (what, browser.driver.current_url,
                                                    browser.text()))
        visited.add(href)
        followed += 1

    # A link to a page that was not delivered gets the offline page.
    step("an undelivered page")
    while True:
        undelivered = [(href, element)
                       for href, element, marked in site_links(browser, site_prefix, set())
                       if marked]
        if undelivered:
            break
        back("no page on the way links to a page that was not delivered")
    target, element = undelivered[0]
    click(browser, element.element(), "the link to the undelivered page " + target)
    browser.expect_text("Not in the cache", "the offline page")
    browser.expect_text(target, "the offline page")
    browser.screenshot(shots, "offline")

    # Unsubscribe: the site and its delivered pages are gone.
    step("unsubscribing")
    click(browser, link(browser, "Subscribed sites", "the offline page"), "the start page")
    click(browser, site_entry(browser).find_element("link text", "Unsubscribe"),
          "unsubscribing")
    browser.expect_text("No site is subscribed yet.", "the start page after unsubscribing")
    browser.open(start, "the site's start page after unsubscribing")
    browser.expect_text("Not in the cache", "the site's start page after unsubscribing")


if __name__ == "__main__":
    cb.run(main)
