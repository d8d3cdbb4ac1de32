#!/usr/bin/env python3
"""Reads one page of the pseudo host as a browser got it.

  PageCheck.py check FILE KIND   KIND is "page" (a page of its own: a heading, and the run's
                                 token on every command link and form) or "banner" (a part
                                 put into a site's page: no command link, no form, no token).
                                 Prints the token the page carries (empty when none).
  PageCheck.py form FILE INDEX NAME=VALUE...
                                 Prints the urlencoded body that submitting form INDEX sends,
                                 as a browser fills it: hidden fields, the selected (or first)
                                 option of each list, typed values; NAME=VALUE sets a field by
                                 its name, NAME=#N a list to its option N (from 0).
Fails with a message on standard error when the page is not as it should be.
"""
import html.parser
import re
import sys
import urllib.parse

# Words of the page language that mean a value was not filled in, had they reached the page.
VARIABLE_WORDS = re.compile(
    r"(?<![\w$])("
    r"sub_[a-z]+|page_[a-z]+|site(type|pagesunread|loginform|login|error|errorshort|"
    r"scheduledesc|nextupdate|username|password|schedule|maxk|maxpages|dig|digext|inlineext|"
    r"boundary|boundaryhref|adjuncts|inlinemime|digmime|contact|ssimprobe)|"
    r"subscriptioncount|packagedesc|commanderror(short)?|sectionname|sectionchecked|"
    r"lastnet(q)?url|is_[a-z0-9_]+|productname|connusername|connpassword|connectionname)"
    r"(?![\w])")
TEMPLATE_SYNTAX = re.compile(
    r"\{\?|<(repeat|if|else)[\s>]|</(repeat|if)>|Unable to find template", re.IGNORECASE)
TOKEN = re.compile(r"^[0-9a-f]{32}$")


class Page(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.headings = 0
        self.links = []  # href of every link
        self.forms = []  # per form: list of (tag, attrs, options)
        self.in_form = False
        self.select = None
        self.text = []

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "h1":
            self.headings += 1
        elif tag == "a" and "href" in a:
            self.links.append(a["href"] or "")
        elif tag == "form":
            self.forms.append([])
            self.in_form = True
        elif self.in_form and tag in ("input", "textarea"):
            self.forms[-1].append((tag, a, []))
        elif self.in_form and tag == "select":
            self.select = (tag, a, [])
            self.forms[-1].append(self.select)
        elif self.select is not None and tag == "option":
            self.select[2].append(a)
        for name in ("href", "src", "value", "placeholder", "content", "alt", "title"):
            self.text.append(a.get(name) or "")

    def handle_endtag(self, tag):
        if tag == "form":
            self.in_form = False
        elif tag == "select":
            self.select = None

    def handle_data(self, data):
        self.text.append(data)


def fail(message):
    sys.stderr.write(message + "\n")
    sys.exit(1)


def read(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        source = f.read()
    page = Page()
    page.feed(source)
    return source, page


def query_token(href):
    query = urllib.parse.urlsplit(href).query
    values = urllib.parse.parse_qs(query, keep_blank_values=True).get("pc_token", [])
    return values[0] if len(values) == 1 else None


def form_token(fields):
    values = [a.get("value", "") for tag, a, _ in fields
              if tag == "input" and a.get("name") == "pc_token" and a.get("type") == "hidden"]
    return values[0] if len(values) == 1 else None


def check(path, kind):
    source, page = read(path)
    syntax = TEMPLATE_SYNTAX.search(source)
    if syntax:
        fail(f"page-language syntax left in the page: {syntax.group(0)!r}")
    words = VARIABLE_WORDS.search(" ".join(page.text))
    if words:
        fail(f"a page variable stands unfilled: {words.group(0)!r}")
    commands = [h for h in page.links if "proxycache=" in h]
    tokens = set()
    if kind == "banner":
        if commands or page.forms or "pc_token" in source:
            fail("a banner holds a command link, a form or the token, which the site would see")
        print("")
        return
    if page.headings != 1:
        fail(f"the page has {page.headings} main headings")
    for href in commands:
        token = query_token(href)
        if token is None or not TOKEN.match(token):
            fail(f"a command link carries no token: {href}")
        tokens.add(token)
    for fields in page.forms:
        token = form_token(fields)
        if token is None or not TOKEN.match(token):
            fail("a form carries no token")
        tokens.add(token)
        for tag, a, _ in fields:
            if a.get("type") == "hidden" or tag not in ("input", "select", "textarea"):
                continue
            if a.get("type") in ("submit", "button"):
                continue
            ident = a.get("id")
            if not ident or not re.search(r'<label[^>]*\bfor="' + re.escape(ident) + '"', source):
                fail(f"a form field has no label: {a.get('name')}")
    if len(tokens) > 1:
        fail(f"the page carries more than one token: {sorted(tokens)}")
    print(tokens.pop() if tokens else "")


def form(path, index, settings):
    _, page = read(path)
    if index >= len(page.forms):
        fail(f"the page has no form {index}")
    given = dict(s.split("=", 1) for s in settings)
    pairs = []
    for tag, a, options in page.forms[index]:
        name = a.get("name")
        if not name or a.get("type") in ("submit", "button"):
            continue
        if tag == "select":
            chosen = [o for o in options if "selected" in o] or options[:1]
            value = chosen[0].get("value", "") if chosen else ""
            if name in given and given[name].startswith("#"):
                number = int(given[name][1:])
                if number >= len(options):
                    fail(f"the list {name} has no option {number}")
                given[name] = options[number].get("value", "")
            if name in given and not any(o.get("value") == given[name] for o in options):
                fail(f"the list {name} offers no {given[name]!r}")
        else:
            value = a.get("value") or ""
        pairs.append((name, given.pop(name, value)))
    if given:
        fail(f"the form has no fields {sorted(given)}")
    print(urllib.parse.urlencode(pairs))


def main():
    if len(sys.argv) >= 4 and sys.argv[1] == "check":
        check(sys.argv[2], sys.argv[3])
    elif len(sys.argv) >= 4 and sys.argv[1] == "form":
        form(sys.argv[2], int(sys.argv[3]), sys.argv[4:])
    else:
        fail(__doc__)


if __name__ == "__main__":
    main()
