#!/usr/bin/env python3
"""The pages as a reader meets them, without a machine of their own: every
page the README links exists, every link between the pages leads to a page
and a heading that are there, every page of docs/ is linked, and every code
block is either run by a fresh-machine test (marked `fresh-machine: STEP`,
the STEP named in tests/fresh/CMakeLists.txt, once in all the pages) or
marked as an example that is not run (`example: WHY`).

    docs_test.py SOURCE_DIR
"""

import os
import re
import sys

MARKER = re.compile(r"^\s*<!--\s*(fresh-machine|example):\s*(.*?)\s*-->\s*$")
COMMENT = re.compile(r"^\s*<!--.*-->\s*$")
LIST_ITEM = re.compile(r"^(\s*)([-*]|\d+\.)\s+")
LINK = re.compile(r"\]\(([^)\s]+)\)")


def blocks(lines):
    """The code blocks of a page: (line number, text of its first line,
    the markers on the lines before it)."""
    found = []
    context = 0  # the indent of the text the lines belong to
    markers = []
    blank = True
    fenced = False
    code = False
    for number, line in enumerate(lines, 1):
        stripped = line.strip()
        indent = len(line) - len(line.lstrip())
        if fenced:
            fenced = not stripped.startswith("```")
            continue
        if not stripped:
            blank = True
            continue
        if code and indent >= context + 4:
            blank = False
            continue
        code = False
        if stripped.startswith("```"):
            found.append((number, stripped, markers))
            markers, fenced, blank = [], True, False
            continue
        if COMMENT.match(line):
            match = MARKER.match(line)
            if match:
                markers.append((match.group(1), match.group(2)))
            blank = False
            continue
        if blank and indent >= context + 4:
            found.append((number, stripped, markers))
            markers, code, blank = [], True, False
            continue
        item = LIST_ITEM.match(line)
        context = item.end() - item.start() if item else indent
        markers = []
        blank = False
    return found


def slug(heading):
    text = heading.strip().lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def headings(lines):
    anchors = set()
    for line in lines:
        if line.startswith("#"):
            anchors.add(slug(line.lstrip("#")))
    return anchors


def main():
    source = os.path.abspath(sys.argv[1])
    failures = []

    def fail(text):
        failures.append(text)
        print("FAIL  " + text)

    with open(os.path.join(source, "tests", "fresh", "CMakeLists.txt"), encoding="utf-8") as f:
        run_steps = set(re.findall(r"[\w-]+", f.read()))
    pages = {}
    for path in [os.path.join(source, "README.md")] + [
            os.path.join(source, "docs", n) for n in sorted(os.listdir(os.path.join(source, "docs")))
            if n.endswith(".md")]:
        with open(path, encoding="utf-8") as f:
            pages[os.path.relpath(path, source)] = f.read().split("\n")

    linked = set()
    steps = {}
    for page, lines in pages.items():
        here = os.path.dirname(page)
        for number, line in enumerate(lines, 1):
            for target in LINK.findall(line):
                if re.match(r"^[a-z]+:", target):
                    continue
                path, _, anchor = target.partition("#")
                name = os.path.normpath(os.path.join(here, path)) if path else page
                if not os.path.exists(os.path.join(source, name)):
                    fail("%s:%d links %s, which is not there" % (page, number, target))
                    continue
                linked.add(name)
                if anchor and name in pages and anchor not in headings(pages[name]):
                    fail("%s:%d links %s, a heading %s does not have" % (page, number, target, name))
        for number, first, markers in blocks(lines):
            kinds = [kind for kind, _ in markers]
            if not kinds:
                fail("%s:%d: a block neither run nor marked as an example: %s" % (page, number, first))
            for kind, text in markers:
                if kind != "fresh-machine":
                    continue
                step = re.split(r" [>&] ", text)[0]
                if step in steps:
                    fail("%s:%d: the step %s is marked at %s too" % (page, number, step, steps[step]))
                steps[step] = "%s:%d" % (page, number)
                if step not in run_steps:
                    fail("%s:%d: the step %s is run by no test of tests/fresh" % (page, number, step))
    for page in pages:
        if page != "README.md" and page not in linked:
            fail("%s is linked from no page" % page)
    readme_links = [n for n in linked if n.startswith("docs/")]
    print("ok    %d pages, %d linked from the pages, %d blocks run by fresh-machine tests" %
          (len(pages), len(readme_links), len(steps)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
