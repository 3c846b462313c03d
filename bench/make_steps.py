#!/usr/bin/env python3
"""Writes a `tiber-host run` script of N posts for examples/host.xml.

    python3 bench/make_steps.py N > steps.jsonl

The posts cycle through the example's cases: a rewritten error down to
backend, one up to gateway, one left alone (item 3 is 0), one refused by
audit and one with no route; about 125 bytes a post, so 8 million posts
make a script of about 1 GB. The output depends on N alone.
"""
import sys

POSTS = (
    '{"post": "rewriter", "from": "gateway", "items": {"100": {"2": "backend"}, '
    '"3": {"0": 1}, "19": {"0": 1001}, "20": {"0": "E1001 #%d"}}}\n',
    '{"post": "rewriter", "from": "backend", "items": {"3": {"0": 1}, "19": {"0": -7}, '
    '"20": {"0": "EBUSY #%d"}}}\n',
    '{"post": "rewriter", "from": "gateway", "items": {"100": {"2": "backend"}, '
    '"3": {"0": 0}, "19": {"0": 1002}, "20": {"0": "E1002 #%d"}}}\n',
    '{"post": "rewriter", "from": "gateway", "items": {"100": {"2": "audit"}, '
    '"3": {"0": 1}, "19": {"0": 1002}, "20": {"0": "ECREDIT #%d"}}}\n',
    '{"post": "rewriter", "from": "gateway", "items": {"100": {"2": "archive"}, '
    '"3": {"0": 1}, "19": {"0": 1001}, "20": {"0": "E1001 #%d"}}}\n',
)


def main():
    if len(sys.argv) != 2 or not sys.argv[1].isdigit():
        sys.exit("usage: make_steps.py N  (the number of posts)")
    count = int(sys.argv[1])
    out = sys.stdout
    out.write('{"note": "%d posts"}\n' % count)
    chunk = []
    for i in range(count):
        chunk.append(POSTS[i % len(POSTS)] % i)
        if len(chunk) == 10000:
            out.write("".join(chunk))
            chunk.clear()
    out.write("".join(chunk))
    out.write('{"mgr": "rewriter", "function": "mf_GetMonitorInfo"}\n')


if __name__ == "__main__":
    main()
