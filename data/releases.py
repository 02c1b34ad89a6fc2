#!/usr/bin/env python3
"""Turns the release notes (NEWS.md) into the package's changelog and the metainfo's releases.

    releases.py NEWS.md --version V --maintainer "NAME <ADDRESS>"
                --changelog OUT --metainfo-in IN --metainfo OUT
                [--homepage URL] [--bugtracker URL] [--screenshot URL]

The changelog is Debian's format, one entry per release. The metainfo is IN with
@KESTROVA_URLS@, @KESTROVA_SCREENSHOTS@ and @KESTROVA_RELEASES@ filled in; a URL left empty
leaves its element out rather than naming an address nobody answers at.
"""

import argparse
import os
import datetime
import re
import sys
import textwrap
from xml.sax.saxutils import escape

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "man"))
import manual  # noqa: E402  (beside this file, in man/)

CHANGELOG_WIDTH = 79


def parse(path):
    releases = []
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    for number, line in enumerate(lines, 1):
        heading = re.match(r"## (\d+\.\d+\.\d+) \((\d{4}-\d{2}-\d{2})\)$", line)
        if heading:
            try:
                date = datetime.date.fromisoformat(heading.group(2))
            except ValueError as e:
                sys.exit(f"{path}:{number}: {e}")
            releases.append({"version": heading.group(1), "date": date, "items": []})
        elif line.startswith("## "):
            sys.exit(f"{path}:{number}: a release heading is '## VERSION (YYYY-MM-DD)'")
        elif releases and line.startswith("- "):
            releases[-1]["items"].append(line[2:].strip())
        elif releases and line.startswith("  ") and releases[-1]["items"]:
            releases[-1]["items"][-1] += " " + line.strip()
        elif releases and line.strip():
            sys.exit(f"{path}:{number}: a release holds only a list ('- ' items)")
    if not releases:
        sys.exit(f"{path}: no release")
    return releases


def changelog(releases, maintainer):
    out = []
    for r in releases:
        out.append(f"kestrova ({r['version']}) unstable; urgency=medium")
        out.append("")
        for item in r["items"]:
            out += textwrap.wrap(item, CHANGELOG_WIDTH, initial_indent="  * ",
                                 subsequent_indent="    ")
        out.append("")
        # Noon UTC: the day of the release, whatever the reader's time zone.
        stamp = datetime.datetime.combine(r["date"], datetime.time(12), datetime.timezone.utc)
        out.append(f" -- {maintainer}  {stamp.strftime('%a, %d %b %Y %H:%M:%S %z')}")
        out.append("")
    return "\n".join(out)


def metainfo(template, releases, homepage, bugtracker, screenshot):
    urls = []
    if homepage:
        urls.append(f'<url type="homepage">{escape(homepage)}</url>')
    if bugtracker:
        urls.append(f'<url type="bugtracker">{escape(bugtracker)}</url>')
    shots = []
    if screenshot:
        shots = ["<screenshots>",
                 '  <screenshot type="default">',
                 "    <caption>The main window after a scan of /usr</caption>",
                 f'    <image type="source" width="1240" height="760">{escape(screenshot)}</image>',
                 "  </screenshot>",
                 "</screenshots>"]
    rel = ["<releases>"]
    for r in releases:
        rel.append(f'  <release version="{r["version"]}" date="{r["date"].isoformat()}">')
        rel += ["    <description>", "      <ul>"]
        rel += [f"        <li>{escape(item)}</li>" for item in r["items"]]
        rel += ["      </ul>", "    </description>", "  </release>"]
    rel.append("</releases>")

    def fill(text, name, lines):
        # Each line keeps the indentation its placeholder had; no lines, no line.
        return re.sub(r"^([ \t]*)@" + name + r"@\n",
                      lambda m: "".join(m.group(1) + line + "\n" for line in lines),
                      text, flags=re.M)

    text = fill(template, "KESTROVA_URLS", urls)
    text = fill(text, "KESTROVA_SCREENSHOTS", shots)
    text = fill(text, "KESTROVA_RELEASES", rel)
    if "@KESTROVA_" in text:
        sys.exit("metainfo: a placeholder was not on a line of its own")
    return text


def write(path, text):
    """The manual pages' writer (gzip -9n for .gz), for UTF-8 text."""
    manual.write(path, text, "utf-8")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("notes")
    parser.add_argument("--version", required=True)
    parser.add_argument("--maintainer", required=True)
    parser.add_argument("--changelog", required=True)
    parser.add_argument("--metainfo-in", required=True)
    parser.add_argument("--metainfo", required=True)
    parser.add_argument("--homepage", default="")
    parser.add_argument("--bugtracker", default="")
    parser.add_argument("--screenshot", default="")
    args = parser.parse_args()
    releases = parse(args.notes)
    if releases[0]["version"] != args.version:
        sys.exit(f"{args.notes}: the newest release is {releases[0]['version']}, "
                 f"the project's version {args.version}")
    write(args.changelog, changelog(releases, args.maintainer))
    with open(args.metainfo_in, encoding="utf-8") as f:
        template = f.read()
    write(args.metainfo, metainfo(template, releases, args.homepage, args.bugtracker,
                                  args.screenshot))


if __name__ == "__main__":
    main()
