#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets: fuzz/corpus/<target>/.

fuzz_config takes XML documents, fuzz_steps lines of `tiber-host run`
steps. fuzz_mgr and fuzz_relay take byte programs read by fuzz::Bytes
(fuzz/harness.h); the helpers below write them. Inputs too big to commit
(100000 levels of nesting, 10 MiB texts) are written at test time by
fuzz/make_big_inputs.cmake. Run from anywhere: python3 fuzz/make_seeds.py
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def write(target, name, data):
    path = os.path.join(HERE, "corpus", target, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data.encode() if isinstance(data, str) else data)


# --- fuzz::Bytes encodings -------------------------------------------------

def i32(v):
    return struct.pack("<i", v)


def text(s):
    """A literal text (below 240 bytes)."""
    b = s.encode("latin-1") if isinstance(s, str) else s
    assert len(b) < 240
    return bytes([len(b)]) + b


def repeated(c, n):
    """Byte c, n times (n below 65536)."""
    return bytes([240, c]) + struct.pack("<H", n)


def repeated16(c, n16):
    """Byte c, 16 * n16 times."""
    return bytes([241, c]) + struct.pack("<H", n16)


def number(v, blanks=0, sign=None, tail=b""):
    shape = blanks | ((4 | (8 if sign == "-" else 0)) if sign else 0)
    return bytes([242, shape]) + i32(v) + text(tail)


TWENTY_DIGITS = bytes([243])
EMPTY = bytes([250])

# --- fuzz_config -------------------------------------------------------------

PUB = '<AppInfo AppName="bus" AppID="0042" SvrName="svr" SvrID="7"/>'
config = {
    "full.xml": '<config>' + PUB + '<args thread_num="4" max_waiting_messages="8" max_delay_times="250"/>'
                '<transforms><e errno="1" error_info="one"/><e errno="-5" error_info="minus five"/>'
                '<e errno="1" error_info="one again"/></transforms></config>',
    "pub_and_plugin.xml": '<host><pub>' + PUB + '</pub><plugin><transforms><x errno="7" error_info="seven"/>'
                          '</transforms></plugin></host>',
    "no_appinfo.xml": '<config><args/><transforms><e errno="1" error_info="one"/></transforms></config>',
    "no_args.xml": '<config>' + PUB + '<transforms><e errno="2" error_info="two"/></transforms></config>',
    "thread_num.xml": '<config>' + PUB + '<args thread_num="99999999999" max_waiting_messages="-3"'
                      ' max_delay_times="letters"/><transforms/></config>',
    "errno_shapes.xml": '<config>' + PUB + '<transforms>'
                        '<e errno=" 42" error_info="blank"/><e errno="+7" error_info="plus"/>'
                        '<e errno="-7" error_info="minus"/><e errno="12abc" error_info="tail"/>'
                        '<e errno="98765432109876543210" error_info="big"/>'
                        '<e errno="-98765432109876543210" error_info="small"/>'
                        '<e errno="" error_info="empty number"/><e errno="abc" error_info="letters"/>'
                        '<e errno="3" error_info=""/><e error_info="no number"/><e errno="4"/>'
                        '<e errno="5" error_info="nested"><e errno="6" error_info="below"/></e>'
                        '</transforms></config>',
}
for field in ("AppName", "AppID", "SvrName", "SvrID"):
    attrs = " ".join('%s="v"' % f for f in ("AppName", "AppID", "SvrName", "SvrID") if f != field)
    config["no_%s.xml" % field.lower()] = ('<config><AppInfo %s/><transforms><e errno="1" error_info="one"/>'
                                           '</transforms></config>' % attrs)
# Nesting and long texts, as deep and long as a committed seed should be.
config["deep_elements.xml"] = ('<config>' + PUB + '<transforms><e errno="1" error_info="one">' + '<d>' * 2000 +
                               '</d>' * 2000 + '</e></transforms>' + '<x>' * 2000 + '</x>' * 2000 + '</config>')
config["long_texts.xml"] = ('<config>' + PUB + '<transforms><e errno="1" error_info="' + 'a' * 20000 + '"/>'
                            '<e errno="' + '9' * 5000 + '" error_info="nines"/><e errno="1" error_info="b"/>'
                            '</transforms></config>')
for name, doc in config.items():
    write("fuzz_config", name, doc)

# --- fuzz_steps --------------------------------------------------------------
# Lines of a step script against a host of rewriter (a module service),
# gateway and backend (endpoints).

POST = '{"post": "rewriter", "from": "gateway", "items": {"100": {"2": "backend"}, "3": {"0": 1}, "19": {"0": 1001}}}'
steps = {
    "valid.jsonl": "\n".join([
        POST, '{"post": "backend", "from": "rewriter"}', '{"post": "rewriter", "from": "gateway", "items": {"7": {}}}',
        '{"mgr": "rewriter", "function": "mf_AddTransformItem", "params": {"errno": "7", "errorinfo": "x"}}',
        '{"mgr": "rewriter", "function": 2}', '{"mgr": "rewriter", "function": "-1", "params": {"errno": 42}}',
        '{"note": "a heading"}', "", "   ", "# a comment", '  # another', POST + "\r",
    ]) + "\n",
    "shapes.jsonl": "\n".join([
        "[]", "1", '"text"', "null", "{}", '{"post": "rewriter", "mgr": "rewriter"}', '{"post": 1, "from": "gateway"}',
        '{"post": "nobody", "from": "gateway"}', '{"post": "rewriter", "from": ""}', '{"mgr": "gateway", "function": 0}',
        '{"mgr": "rewriter"}', '{"mgr": "rewriter", "function": 1.5}', '{"mgr": "rewriter", "function": ""}',
        '{"mgr": "rewriter", "function": 0, "params": []}', '{"mgr": "rewriter", "function": 0, "params": {"function_id": "1"}}',
        '{"mgr": "rewriter", "function": 0, "params": {"a": [1]}}', '{"note": 1}', '{"note": "x", "extra": 1}',
        '{"post": "rewriter", "from": "gateway", "items": []}', '{"post": "rewriter", "from": "gateway", "items": {"x": {}}}',
        '{"post": "rewriter", "from": "gateway", "items": {"99999999999": {}}}',
        '{"post": "rewriter", "from": "gateway", "items": {"1": []}}',
        '{"post": "rewriter", "from": "gateway", "items": {"1": {"-0": 1, "2": 4294967296, "3": -2147483649}}}',
        '{"post": "rewriter", "from": "gateway", "items": {"1": {"0": {"a": [true, null, 1e5]}}}}',
    ]) + "\n",
    "malformed.jsonl": "\n".join([
        '{"post": "rewriter"', '{"note": "unterminated', '{"note": 1e99999}', '{"note": -1e-99999}', '{"note" x}',
        '{"note": "\x01"}', '{"note": "\\u12"}', '{"note": "\\ud800"}', '{"no\xffte": "x"}', '{"note": "x"} trailing',
        "\x00", '{"note": "a\\"b"}', "{" * 3 + "}" * 3, "[" * 9 + "]" * 9, "[" * 8 + "]" * 8,
        '{"note": "' + "[" * 50 + '"}',
    ]) + "\n",
    "deep.jsonl": "\n".join([
        "[" * 2000 + "]" * 2000,
        '{"post": "rewriter", "from": "gateway", "items": ' + '{"1": ' * 1000 + "1" + "}" * 1000 + "}",
        "[" * 2000,
        '{"post": "rewriter", "from": "gateway", "items": {"1": {"0": ' + "[" * 1000 + '"x"' + "]" * 1000 + "}}}",
    ]) + "\n",
    "long_texts.jsonl": "\n".join([
        '{"post": "rewriter", "from": "gateway", "' + "k" * 5000 + '": 1}',
        '{"post": "' + "s" * 5000 + '", "from": "gateway"}',
        '{"mgr": "rewriter", "function": "' + "f" * 5000 + '"}',
        '{"post": "rewriter", "from": "gateway", "items": {"19": {"0": ["' + "v" * 5000 + '"]}}}',
        '{"note": "' + "u" * 5000,
        # An unterminated text that holds the parser's own words after the token.
        '{"note": "' + "u" * 200 + "'; expected " + "u" * 1000,
        '{"post": "rewriter", "from": "gateway", "items": {"' + "0" * 5000 + '1": {}}}',
        '{"post": "rewriter", "from": "gateway", "items": {"' + "\\n" * 100 + '": {}}}',
    ]) + "\n",
}
for name, lines in steps.items():
    write("fuzz_steps", name, lines.encode("latin-1"))

# --- fuzz_mgr ----------------------------------------------------------------


def req(function, errno=None, errorinfo=None, extra=None, nulls=None):
    """One step: function 0..6 directly, or ('int', v) / ('text', bytes)."""
    shape = 0
    tail = b""
    if isinstance(function, int):
        shape = function
    elif function[0] == "int":
        shape, tail = 7, bytes([1]) + i32(function[1])
    else:
        shape, tail = 7, bytes([0]) + function[1]
    body = b""
    if errno is not None:
        shape |= 8
        body += errno
    if errorinfo is not None:
        shape |= 16
        body += errorinfo
    if extra is not None:
        shape |= 32
        body += extra
    if nulls is not None:
        shape |= 0xC0
        body += bytes([1, 1 if nulls == "request" else 0])
    return bytes([shape]) + tail + body


write("fuzz_mgr", "add_list_remove", b"".join([
    req(3, text("7"), text("x")), req(3, text("7"), text("y")), req(2), req(4, text("7")),
    req(4, EMPTY), req(3, None, text("no number")), req(3, text("8"), EMPTY), req(3, text("abc"), text("letters")),
    req(3, number(42, blanks=1, tail=b"abc"), text("blank and tail")), req(3, TWENTY_DIGITS, text("clamped")),
    req(3, number(5, sign="-"), text("minus five")), req(0), req(1), req(5), req(6),
]))
write("fuzz_mgr", "unknown_functions", b"".join([
    req(("int", 7)), req(("int", -1)), req(("int", -2147483648)), req(("int", 2147483647)),
    req(("text", text("99999999999"))), req(("text", text(" 3"))), req(("text", text("abc"))),
    req(("text", text("-0"))), req(("int", 6)),
]))
write("fuzz_mgr", "long_parameters", b"".join([
    req(3, repeated(ord("9"), 10000), text("ten thousand nines")),
    req(3, text("7") + b"", repeated(ord("a"), 10000)),
    req(3, text("11"), repeated16(ord("z"), 65535)),
    req(4, repeated(ord("9"), 10000)), req(2),
]))
write("fuzz_mgr", "nulls", b"".join([
    req(2, nulls="request"), req(3, text("1"), text("x"), nulls="answer"), req(2), req(5, extra=text("errno") + text("9")),
]))

# --- fuzz_relay --------------------------------------------------------------
# Peers are numbered in order of creation; participant and sender bytes pick
# them (participant: n peers, then null, then the service; sender: n peers,
# then null, the stranger, the service).


def peer(name_bytes, behaviour="accept", refusal=5):
    kind = {"accept": 0, "refuse": 2, "bounce": 3}[behaviour]
    return bytes([0, 4]) + name_bytes + bytes([kind]) + i32(refusal)


def peer_named(special):
    return bytes([0, {"ospf": 0, "OSPF": 1}[special], 0]) + i32(1)


def set_child(who):
    return bytes([1, who])


def set_father(who):
    return bytes([3, who])


JOIN = bytes([4])
CHECK = bytes([9])


def post(sender, dest_peer=None, dest_text=None, code=1, num=5, extra_dest=None):
    """A message; destination: a peer's name (dest_peer), that name plus
    extra_dest, or a literal (dest_text); no item 100 when neither is given.
    num: None for no item 19, else one of 5, -5, 2147483647, or ('raw', v)."""
    body = bytes([7, sender])
    if dest_peer is not None and extra_dest is not None:
        body += bytes([2, dest_peer]) + extra_dest
    elif dest_peer is not None:
        body += bytes([1, dest_peer])
    elif dest_text is not None:
        body += bytes([0, 0]) + dest_text
    else:
        body += bytes([4, 0])
    body += bytes([{1: 0, 0: 2}[code]])
    if num is None:
        body += bytes([0])
    elif isinstance(num, tuple):
        body += bytes([2]) + i32(num[1])
    else:
        body += bytes([1 + 4 * {5: 0, -5: 1, 2147483647: 2}[num]])
    return body


def rename_service(name):
    return bytes([5, 0]) + name


def table(add, num, txt=EMPTY):
    return bytes([6, 1 if add else 0]) + num + txt


# Note: the "some peer" byte of post() is only read when a peer exists, and
# every program below makes its peers first.
write("fuzz_relay", "pipes_both_ways", b"".join([
    peer(text("F")), peer(text("C")), peer(text("R"), "refuse", 5), peer(text("B"), "bounce"),
    set_child(1), set_father(0), set_child(2), set_father(0), set_child(3), set_father(0), CHECK,
    post(0, dest_peer=1), post(1, dest_text=text("anything")), post(0, dest_peer=2), post(0, dest_peer=3),
    post(0, dest_text=text("nobody")), post(4), post(5, dest_peer=1), post(0, dest_peer=1, code=0),
    post(0, dest_peer=1, num=None), post(0, dest_peer=1, num=("raw", 99)),
    table(True, text("99"), text("ninety-nine")), post(0, dest_peer=1, num=("raw", 99)),
    table(False, text("5")), post(0, dest_peer=1), CHECK, JOIN, post(0, dest_peer=1), CHECK, JOIN, CHECK,
]))
write("fuzz_relay", "ospf_and_names", b"".join([
    peer_named("ospf"), peer_named("OSPF"), peer(text("ospf ")), peer(text("F")),
    set_child(0), set_father(3), set_child(1), set_child(0), set_father(3), set_child(2), set_father(3), CHECK,
    post(3, dest_peer=0), post(3, dest_peer=1), post(3, dest_peer=2), post(0, dest_peer=1), CHECK,
]))
write("fuzz_relay", "long_names", b"".join([
    peer(repeated(0xE9, 5000)), peer(repeated(ord("a"), 261)), peer(repeated(ord("a"), 262)),
    peer(text(b"with space \xff\x80")), peer(text("")), peer(text("F")),
    set_child(0), set_father(5), set_child(1), set_father(5), set_child(2), set_father(5), set_child(3),
    set_father(5), set_child(4), set_father(5), CHECK,
    post(5, dest_peer=0), post(5, dest_peer=0, extra_dest=text("more")), post(5, dest_peer=1),
    post(5, dest_peer=2), post(5, dest_peer=3), post(5, dest_text=text(b"with space \xff\x80")), post(5),
    post(5, dest_text=EMPTY), CHECK,
]))
write("fuzz_relay", "the_service_itself", b"".join([
    peer(text("F")), peer(text("C")),
    set_child(3), set_father(0), set_child(1), set_father(3), set_child(3), set_father(3), CHECK,
    post(0, dest_text=text("rewriter")), post(4, dest_peer=1), post(4, dest_text=text("C")), post(1),
    rename_service(text("renamed")), post(0, dest_text=text("rewriter")), post(0, dest_text=text("renamed")),
    CHECK, JOIN, CHECK,
]))
write("fuzz_relay", "nulls_and_joins", b"".join([
    peer(text("F")), set_child(1), set_father(1), set_father(0), JOIN, JOIN, set_child(0), JOIN,
    set_father(0), CHECK, post(1, dest_peer=0), post(2, dest_peer=0), CHECK,
]))
