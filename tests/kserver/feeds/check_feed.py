#!/usr/bin/python3
"""Reads a feed as a feed reader does (Debian's feedparser) and compares it with what the test
pushed. Usage: check_feed.py FEED.xml EXPECTED.json; exit 0 when they agree, else 1 with the
differences on standard error.

EXPECTED: {"title": str, "entries": [{"title", "link", "category"}...]} in feed order."""

import json
import sys

import feedparser


def main():
    feed_path, expected_path = sys.argv[1], sys.argv[2]
    with open(feed_path, "rb") as f:
        parsed = feedparser.parse(f.read())
    with open(expected_path, encoding="utf-8") as f:
        expected = json.load(f)
    problems = []
    if parsed.bozo:
        problems.append("not well formed: %r" % (parsed.get("bozo_exception"),))
    if parsed.version != "atom10":
        problems.append("version %r, not atom10" % (parsed.version,))
    if parsed.feed.get("title") != expected["title"]:
        problems.append("feed title %r != %r" % (parsed.feed.get("title"), expected["title"]))
    for field in ("id", "updated_parsed"):
        if not parsed.feed.get(field):
            problems.append("feed without " + field)
    got = parsed.entries
    want = expected["entries"]
    if len(got) != len(want):
        problems.append("%d entries, expected %d" % (len(got), len(want)))
    ids = set()
    for i, (entry, exp) in enumerate(zip(got, want)):
        tags = [t.get("term") for t in entry.get("tags", [])]
        actual = {"title": entry.get("title"), "link": entry.get("link"), "category": tags[0] if tags else None}
        if actual != exp:
            problems.append("entry %d: %r != %r" % (i, actual, exp))
        if not entry.get("id") or entry.get("id") in ids:
            problems.append("entry %d: id %r missing or repeated" % (i, entry.get("id")))
        ids.add(entry.get("id"))
        if not entry.get("updated_parsed"):
            problems.append("entry %d without updated" % i)
    times = [e.get("updated_parsed") for e in got]
    if any(a < b for a, b in zip(times, times[1:]) if a and b):
        problems.append("entries not newest first")
    for p in problems:
        print(p, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
