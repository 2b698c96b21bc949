#!/usr/bin/python3
"""check_links.py [--fixtures DIR] PATH...: every relative link in the
Markdown files given must resolve: its file or folder exists, and its
#anchor, if any, is the GitHub anchor of a heading in the file it points to.
A PATH that is a folder stands for the .md files in it. Each link that does
not resolve is named with its file, line and why; the exit code is then 1.

Links are [text](target), ![alt](target) and [label]: target definitions,
outside code blocks and code spans; a target with a scheme (https:,
mailto:) is not relative and is left alone. A heading's anchor is GitHub's:
its text lower-cased, without markup and punctuation, spaces made hyphens,
and -1, -2 ... added to repeats.

With --fixtures DIR the check first proves itself on the fixtures there:
exactly the links on lines marked <!-- broken --> must be named.
"""
import os
import re
import sys
import unicodedata
import urllib.parse

LINK = re.compile(r"!?\[(?:[^\]\\]|\\.)*\]\(\s*<?([^)\s>]*)>?(?:\s+[\"'(][^)]*)?\)")
DEFINITION = re.compile(r"^ {0,3}\[[^\]]+\]:\s*<?(\S+?)>?(?:\s.*)?$")
HEADING = re.compile(r"^ {0,3}(#{1,6})\s+(.*?)\s*#*\s*$")
FENCE = re.compile(r"^ {0,3}(`{3,}|~{3,})")
CODE_SPAN = re.compile(r"(`+)(.+?)\1")


def prose_lines(path, spans=False):
    """(line number, text) of the lines outside code blocks, code spans
    blanked out unless spans."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    fence = None
    previous_blank, indented_code = True, False
    for number, line in enumerate(lines, 1):
        opened = FENCE.match(line)
        if fence:
            if opened and opened.group(1)[0] == fence[0] and len(opened.group(1)) >= len(fence) \
                    and not line.strip().strip(fence[0]):
                fence = None
            continue
        if opened:
            fence = opened.group(1)
            continue
        blank = not line.strip()
        # An indented code block starts after a blank line and runs until a
        # line that is neither blank nor indented.
        if line.startswith("    ") and not blank and (previous_blank or indented_code):
            indented_code = True
        elif not blank:
            indented_code = False
        previous_blank = blank
        if indented_code or blank:
            continue
        yield number, line if spans else CODE_SPAN.sub(lambda m: " " * len(m.group(0)), line)


def slug(heading):
    """GitHub's anchor of a heading's text."""
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", heading)      # a link's text stays
    text = re.sub(r"<[^>]+>", "", text)                              # HTML tags go
    text = text.replace("`", "").lower()
    kept = "".join(c for c in text if c in " -_" or unicodedata.category(c)[0] in "LNM")
    return kept.replace(" ", "-")


def anchors(path, cache={}):
    if path not in cache:
        seen = {}
        for _, line in prose_lines(path, spans=True):
            heading = HEADING.match(line)
            if heading:
                base = slug(heading.group(2))
                count = seen.get(base, 0)
                seen[base] = count + 1
                seen.setdefault(f"{base}-{count}" if count else base, 1)
        cache[path] = set(seen)
    return cache[path]


def relative_targets(line):
    """The targets of the line's links that have no scheme (https:, mailto:)."""
    found = [m.group(1) for m in LINK.finditer(line)]
    definition = DEFINITION.match(line)
    if definition:
        found.append(definition.group(1))
    return [t for t in found if t and not re.match(r"^[a-zA-Z][a-zA-Z0-9+.-]*:", t) and not t.startswith("//")]


def broken_links(path):
    """(line, target, why) of each relative link in the file that does not resolve."""
    for number, line in prose_lines(path):
        for target in relative_targets(line):
            file_part, _, anchor = target.partition("#")
            points_to = os.path.normpath(os.path.join(os.path.dirname(path), urllib.parse.unquote(file_part))) \
                if file_part else path
            if not os.path.exists(points_to):
                yield number, target, f"{os.path.relpath(points_to)} does not exist"
            elif anchor and not points_to.endswith(".md"):
                yield number, target, f"{os.path.relpath(points_to)} is not Markdown, so it has no #{anchor}"
            elif anchor and urllib.parse.unquote(anchor) not in anchors(points_to):
                yield number, target, f"{os.path.relpath(points_to)} has no heading whose anchor is #{anchor}"


def markdown_files(paths):
    files = []
    for path in paths:
        if os.path.isdir(path):
            files += sorted(os.path.join(path, name) for name in os.listdir(path) if name.endswith(".md"))
        elif os.path.exists(path):
            files.append(path)
        else:
            print(f"check_links: {path} does not exist\n{USAGE}", file=sys.stderr)
            sys.exit(2)
    return files


def prove(fixtures):
    """The check names exactly the marked links of the fixtures."""
    failures = []
    marked, named = set(), {}
    for path in markdown_files([fixtures]):
        with open(path, encoding="utf-8") as f:
            marked |= {(path, n) for n, line in enumerate(f.read().splitlines(), 1) if "<!-- broken -->" in line}
        for number, target, why in broken_links(path):
            named[(path, number)] = f"{target}: {why}"
    if not marked:
        sys.exit(f"check_links: the fixtures in {fixtures} mark no broken link")
    for place in sorted(marked | set(named)):
        where = f"{os.path.relpath(place[0])}:{place[1]}"
        if place not in named:
            failures.append(f"fixture {where}: the broken link there was not named")
        elif place not in marked:
            failures.append(f"fixture {where}: named, though not marked broken: {named[place]}")
        else:
            print(f"fixture, named as it should be: {where}: {named[place]}")
    return failures


USAGE = "usage: check_links.py [--fixtures DIR] PATH..."


def main():
    args = sys.argv[1:]
    failures = []
    if args[:1] in (["-h"], ["--help"]):
        print(USAGE)
        return 0
    if args[:1] == ["--fixtures"] and len(args) >= 2:
        failures += prove(args[1])
        args = args[2:]
    elif not args or args[0].startswith("-"):
        print(f"check_links: {'unknown option ' + args[0] if args else 'no PATH'}\n{USAGE}", file=sys.stderr)
        sys.exit(2)
    if args:
        files = markdown_files(args)
        checked = 0
        for path in files:
            for number, line in prose_lines(path):
                checked += len(relative_targets(line))
            failures += [f"{os.path.relpath(path)}:{n}: the link to {t} does not resolve: {why}"
                         for n, t, why in broken_links(path)]
        print(f"{checked} relative link(s) in {len(files)} file(s) checked ({', '.join(map(os.path.relpath, files))})")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
