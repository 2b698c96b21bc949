#!/usr/bin/python3
"""readme-txt.py README.md README.txt: writes the user's part of README.md
(everything before its section on building from source, which needs the
sources, less the line that points there) as the plain-text README.txt
that the release zip carries: ASCII with Windows line ends, headings
underlined, tables as aligned columns, no Markdown marks, the picture left
out. The two cannot drift: the zip's text is always made from README.md.
"""
import os
import re
import sys
import textwrap

FIRST_DEVELOPER_SECTION = "## Building from source"
# A paragraph that links to that section points at what README.txt leaves
# out, and at sources the zip does not hold: it is left out too.
TO_DEVELOPER_SECTION = "](#building-from-source)"
WIDTH = 76
# The few typographic characters Markdown text may hold, as plain ASCII.
ASCII = {"\u2018": "'", "\u2019": "'", "\u201c": '"', "\u201d": '"', "\u2013": "-", "\u2014": "-",
         "\u00d7": "x", "\u2026": "..."}


def inline(text):
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", text)     # links keep their text
    text = text.replace("**", "").replace("`", "")
    return "".join(ASCII.get(ch, ch) for ch in text)


def wrap(text, first="", rest=""):
    return textwrap.wrap(text, WIDTH, initial_indent=first, subsequent_indent=rest,
                         break_long_words=False, break_on_hyphens=False) or [first.rstrip()]


def table(rows):
    cells = [[inline(c.strip()) for c in row.strip().strip("|").split("|")] for row in rows
             if not re.fullmatch(r"\|?[\s|:-]+\|?", row.strip())]
    first = max(len(row[0]) for row in cells) + 2
    out = []
    for row in cells:
        out += wrap(" ".join(row[1:]), "  " + row[0].ljust(first), " " * (first + 2))
    return out


def convert(markdown):
    lines = markdown.split("\n")
    lines = lines[:lines.index(FIRST_DEVELOPER_SECTION)] if FIRST_DEVELOPER_SECTION in lines else lines
    out, i = [], 0
    while i < len(lines):
        line = lines[i]
        if line.startswith("#"):
            title = inline(line.lstrip("#").strip())
            out += [title, ("=" if line.startswith("# ") else "-") * len(title)]
            i += 1
        elif line.startswith("!["):
            # The text that led to the picture ends where the picture was.
            while out and not out[-1]:
                out.pop()
            if out and out[-1].endswith(":"):
                out[-1] = out[-1][:-1] + "."
            out.append("")
            i += 1
            if i < len(lines) and not lines[i].strip():
                i += 1                    # and the blank line after it
        elif line.startswith("    ") or not line.strip():
            out.append(inline(line.rstrip()))
            i += 1
        elif line.startswith("|"):
            rows = []
            while i < len(lines) and lines[i].startswith("|"):
                rows.append(lines[i])
                i += 1
            out += table(rows)
        elif line.startswith("- "):
            item = [line[2:]]
            i += 1
            while i < len(lines) and lines[i].startswith("  ") and not lines[i].startswith("    "):
                item.append(lines[i].strip())
                i += 1
            out += wrap(inline(" ".join(item)), "- ", "  ")
        else:
            paragraph = []
            while i < len(lines) and lines[i].strip() and not lines[i].startswith(("#", "|", "- ", "    ", "![")):
                paragraph.append(lines[i].strip())
                i += 1
            if any(TO_DEVELOPER_SECTION in line for line in paragraph):
                while i < len(lines) and not lines[i].strip():
                    i += 1                # and the blank lines after it
                continue
            out += wrap(inline(" ".join(paragraph)))
    while out and not out[-1]:
        out.pop()
    text = "\r\n".join(out) + "\r\n"
    odd = sorted({ch for ch in text if not (ch in "\r\n" or " " <= ch <= "~")})
    if odd:
        sys.exit(f"readme-txt.py: characters README.txt cannot hold as plain ASCII: {odd}")
    return text


USAGE = "usage: scripts/readme-txt.py README.md README.txt: writes the user's part of README.md as README.txt"


def refuse(why):
    """Exits 2, saying why, with the usage."""
    print(f"readme-txt.py: {why}\n{USAGE}", file=sys.stderr)
    sys.exit(2)


def main():
    if sys.argv[1:2] in (["-h"], ["--help"]):
        print(USAGE)
        return
    if len(sys.argv) != 3:
        refuse(f"it takes two arguments; these are {len(sys.argv) - 1}")
    if not os.path.isfile(sys.argv[1]):
        refuse(f"no file at {sys.argv[1]}")
    with open(sys.argv[1], encoding="utf-8") as f:
        text = convert(f.read())
    with open(sys.argv[2], "w", encoding="ascii", newline="") as f:
        f.write(text)


if __name__ == "__main__":
    main()
