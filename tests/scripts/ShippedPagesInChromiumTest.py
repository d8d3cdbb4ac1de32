"""Every shipped page in headless Chromium: the shipped data staged with the built delivery,
delivery started there, and each template of data/TEMPLATE opened through its proxy on the
program's own host, once for a program directory with no subscriptions and once for one with
50. Each page must load without an error in the browser's console and come back rendered,
with no page-language syntax and no missing template left in it. Every failure is listed.

Usage: ShippedPagesInChromiumTest.py CMAKE STAGE_SCRIPT DATA_DIR DELIVERY
"""

import os
import sys

sys.dont_write_bytecode = True  # nothing is written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import corvia_browser as cb  # noqa: E402

SUBSCRIPTIONS = 50


def subscribe_words(count):
    """Command-line words that subscribe `count` sites of their own."""
    words = []
    for n in range(1, count + 1):
        words += ["-h", "proxycache=pc_specify&pc_specpage=http%%3A%%2F%%2Fwww.site%02d.test%%2F"
                  "&pc_specname=Site%%20%02d" % (n, n)]
    return words


def rendered_faults(browser):
    """What in the page shown is left of the page language."""
    faults = []
    if "{?" in browser.driver.page_source:
        faults.append("holds '{?'")
    tags = browser.driver.execute_script(
        "return Array.from(document.querySelectorAll('repeat, if, else'), e => e.tagName)")
    if tags:
        faults.append("holds the tags %s" % ", ".join(sorted(set(tags))))
    return faults


def check_pages(cmake, stage_script, data, delivery, pages, subscriptions):
    """The failures of `pages` for a program directory with `subscriptions` subscriptions."""
    failures = []
    with cb.Workspace() as work:
        program = cb.Program(work, cmake, stage_script, data, delivery)
        program.start(subscribe_words(subscriptions))
        browser = cb.Browser(work, program.proxy())
        for page in pages:
            what = "%s with %d subscriptions" % (page, subscriptions)
            try:
                browser.open(cb.pseudo(page), what)
                failures += ["%s: %s" % (what, f) for f in rendered_faults(browser)]
            except cb.Failure as failure:
                failures.append(str(failure))
        browser.open(cb.pseudo("/"), "the start page")
        expected = ("No site is subscribed yet." if subscriptions == 0
                    else "Sites: %d." % subscriptions)
        if expected not in browser.text():
            failures.append("the start page with %d subscriptions does not say %r:\n%s"
                            % (subscriptions, expected, browser.text()))
    return failures


def main():
    cmake, stage_script, data, delivery = sys.argv[1:5]
    cb.need_browser()
    pages = sorted(p for p in os.listdir(os.path.join(data, "TEMPLATE")) if p.endswith(".htm"))
    failures = []
    for subscriptions in (0, SUBSCRIPTIONS):
        failures += check_pages(cmake, stage_script, data, delivery, pages, subscriptions)
    if failures:
        raise cb.Failure("%d faults over %d pages:\n%s" % (len(failures), len(pages),
                                                         "\n".join(failures)))
    print("%d shipped pages render in Chromium with 0 and %d subscriptions"
          % (len(pages), SUBSCRIPTIONS))


if __name__ == "__main__":
    cb.run(main)
