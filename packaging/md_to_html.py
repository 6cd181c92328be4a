#!/usr/bin/env python3
"""A page of docs/ as a standalone HTML page for the SDK:
    md_to_html.py <page.md> <style.css> <title prefix> <output.html>
cmark-gfm renders it (tables included); headings get the anchors that the page's own links use
(GitHub's: lower case, punctuation dropped, spaces as hyphens), and links to a sibling .md page
point at its .html."""
import html
import re
import subprocess
import sys

source, style, prefix, output = sys.argv[1:5]
body = subprocess.run(["cmark-gfm", "--extension", "table", "--extension", "autolink", source],
                      check=True, capture_output=True, text=True).stdout
seen = {}


def anchor(match):
    level, inner = match.group(1), match.group(2)
    text = html.unescape(re.sub(r"<[^>]+>", "", inner)).strip().lower()
    slug = re.sub(r"[^\w\- ]", "", text).replace(" ", "-")
    count = seen.get(slug, 0)
    seen[slug] = count + 1
    if count:
        slug = f"{slug}-{count}"
    return f'<h{level} id="{slug}">{inner}</h{level}>'


body = re.sub(r"<h([1-6])>(.*?)</h\1>", anchor, body)
body = re.sub(r'href="([\w\-]+)\.md(#[^"]*)?"', lambda m: f'href="{m.group(1)}.html{m.group(2) or ""}"', body)
title = re.search(r"<h1[^>]*>(.*?)</h1>", body)
title = html.unescape(re.sub(r"<[^>]+>", "", title.group(1))) if title else prefix
with open(style, encoding="utf-8") as f:
    css = f.read()
with open(output, "w", encoding="utf-8") as f:
    f.write(f'<!DOCTYPE html>\n<html lang="en">\n<head>\n<meta charset="utf-8">\n'
            f"<title>{html.escape(prefix)}: {html.escape(title)}</title>\n<style>\n{css}</style>\n</head>\n"
            f"<body>\n{body}</body>\n</html>\n")
