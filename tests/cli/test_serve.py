"""tiber-host serve and mgr --connect, driven by real clients: tiber-host
itself, Python's http.client, and the Prometheus text parser.

    python3 test_serve.py TIBER_HOST SOURCE_DIR [EMULATOR...]

Every server listens on a port the system picks (127.0.0.1:0) or on a Unix
socket in a fresh directory; every wait has a deadline; every process a test
starts is ended by the test's cleanup.
"""
import http.client
import json
import os
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import time
import queue
import unittest

from prometheus_client.parser import text_string_to_metric_families

# Statuses are checked here: scripts/wine-run.sh need not tell them.
os.environ["TIBER_WINE_QUIET_EXIT"] = "1"
HOST = sys.argv[1]
SRC = sys.argv[2]
EMULATOR = sys.argv[3:]
CONFIG = os.path.join(SRC, "examples", "host.xml")
MESSAGES = os.path.join(SRC, "examples", "messages.jsonl")
DEADLINE = 30  # seconds for anything a test waits for
OLD_1001 = "The account is locked; ask the help desk to unlock it."
UNIX = os.name == "posix" and not EMULATOR


def post(errno=1001, to="backend"):
    return json.dumps({"post": "rewriter", "from": "gateway",
                       "items": {"100": {"2": to}, "3": {"0": 1}, "19": {"0": errno}}}) + "\n"


def tiber_host(*args, stdin=None):
    return subprocess.run([*EMULATOR, HOST, *args], input=stdin, capture_output=True, text=True,
                          timeout=DEADLINE)


class Serve:
    """A running `tiber-host serve`, its output read line by line as it comes."""

    def __init__(self, test, *args, admin="127.0.0.1:0", steps=None, json_out=True):
        command = [*EMULATOR, HOST, "serve", "--admin", admin, CONFIG]
        if json_out:
            command.append("--json")
        if steps is not None:
            command.append(steps)
        command.extend(args)
        # Under an emulator the program is a grandchild: a session of its
        # own lets the test signal, and end, the whole of it.
        self.proc = subprocess.Popen(command, stdin=subprocess.PIPE if steps == "-" else subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, bufsize=1,
                                     start_new_session=True)
        test.addCleanup(self.close)
        self.out = queue.Queue()
        self.err = queue.Queue()
        self.readers = [threading.Thread(target=self._read, args=(s, q), daemon=True)
                        for s, q in ((self.proc.stdout, self.out), (self.proc.stderr, self.err))]
        for reader in self.readers:
            reader.start()
        first = self.err.get(timeout=DEADLINE)
        prefix = "tiber-host: admin endpoint on "
        test.assertTrue(first.startswith(prefix), first)
        self.address = first[len(prefix):].strip()

    @staticmethod
    def _read(stream, into):
        for line in stream:
            into.put(line)
        into.put(None)

    def next_event(self):
        line = self.out.get(timeout=DEADLINE)
        return None if line is None else json.loads(line)

    def events(self):
        """Every event up to the end of the output."""
        events = []
        while (event := self.next_event()) is not None:
            events.append(event)
        return events

    def connection(self):
        if self.address.startswith("unix:"):
            return UnixConnection(self.address[5:])
        host, port = self.address.rsplit(":", 1)
        return http.client.HTTPConnection(host.strip("[]"), int(port), timeout=DEADLINE)

    def request(self, method, path, body=None, headers=None):
        connection = self.connection()
        try:
            connection.request(method, path, body=body, headers=headers or {})
            response = connection.getresponse()
            return response.status, response.getheader("Content-Type", ""), response.read().decode()
        finally:
            connection.close()

    def stop(self, signum=signal.SIGINT):
        os.killpg(self.proc.pid, signum)
        return self.proc.wait(timeout=DEADLINE)

    def close(self):
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.proc.wait(timeout=DEADLINE)
        for stream in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            if stream is not None:
                stream.close()


class UnixConnection(http.client.HTTPConnection):
    def __init__(self, path):
        super().__init__("localhost", timeout=DEADLINE)
        self.path = path

    def connect(self):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(DEADLINE)
        self.sock.connect(self.path)


def scratch(test):
    """A fresh directory, removed after the test."""
    directory = tempfile.mkdtemp()
    test.addCleanup(shutil.rmtree, directory, True)
    return directory


def wait_until(condition):
    deadline = time.monotonic() + DEADLINE
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("not so within %d s" % DEADLINE)


def delivered_text(event):
    return event["items"]["20"]["0"]


class LiveChange(unittest.TestCase):
    def test_change_holds_from_the_answer_on_while_posts_stream_in(self):
        serve = Serve(self, "--exit-at-eof", steps="-")
        self.assertEqual(serve.next_event()["event"], "started")
        stop_feeding = threading.Event()

        def feed():
            # Bounded: at most 200000 posts, however long the change takes.
            for _ in range(200000):
                if stop_feeding.is_set():
                    break
                serve.proc.stdin.write(post())
            serve.proc.stdin.flush()

        feeder = threading.Thread(target=feed)
        feeder.start()
        before = []
        # Some deliveries before the change, all with the configured text.
        while len(before) < 20:
            event = serve.next_event()
            if event["event"] == "delivered":
                before.append(event)
        changed = tiber_host("mgr", "--connect", serve.address, "mf_AddTransformItem", "errno=1001",
                             "errorinfo=changed live")
        self.assertEqual((changed.returncode, changed.stderr), (0, ""))
        self.assertRegex(changed.stdout, r"^rewriter 3 mf_AddTransformItem: result 0\nresult\n-+\nsuccessful\n$")
        stop_feeding.set()
        feeder.join(timeout=DEADLINE)
        self.assertFalse(feeder.is_alive())
        # Posts written after the answer came back: all with the new text.
        for _ in range(5):
            serve.proc.stdin.write(post())
        serve.proc.stdin.close()
        rest = serve.events()
        self.assertEqual(serve.proc.wait(timeout=DEADLINE), 0)
        events = before + rest
        answers = [i for i, e in enumerate(events) if e["event"] == "answer"]
        self.assertEqual(len(answers), 1, "the served change is reported where it took effect")
        texts = [(i, delivered_text(e)) for i, e in enumerate(events) if e["event"] == "delivered"]
        self.assertTrue(all(text == OLD_1001 for i, text in texts if i < answers[0]))
        after = [text for i, text in texts if i > answers[0]]
        self.assertGreaterEqual(len(after), 5)
        self.assertEqual(set(after), {"changed live"})
        self.assertEqual(events[-1]["event"], "summary")
        self.assertTrue(events[-1]["accounted"])
        self.assertEqual(events[-1]["delivered"], len(texts))


class Connect(unittest.TestCase):
    def test_same_output_and_status_as_the_local_mgr(self):
        serve = Serve(self)
        # Listings first: the live host keeps the changes that follow.
        for args in (["2"], ["--json", "6"], ["--transforms", "2"], ["--transforms", "--json", "mf_GetTransformTable"],
                     ["9"], ["mf_GetMonitorInfo", "errno=5"], ["4"],
                     ["3", "errno=5", "error_info=x"], ["3", "errno=5", "errorinfo=x", "errorinfo=y"]):
            with self.subTest(args=args):
                local = tiber_host("mgr", CONFIG, *args)
                remote = tiber_host("mgr", "--connect", serve.address, *args)
                self.assertEqual((remote.returncode, remote.stdout, remote.stderr),
                                 (local.returncode, local.stdout, local.stderr))

    def test_over_the_ipv6_loopback(self):
        serve = Serve(self, admin="[::1]:0")
        self.assertRegex(serve.address, r"^\[::1\]:[1-9][0-9]*$")
        local = tiber_host("mgr", "--json", CONFIG, "6")
        remote = tiber_host("mgr", "--json", "--connect", serve.address, "6")
        self.assertEqual((remote.returncode, remote.stdout, remote.stderr), (0, local.stdout, ""))
        self.assertEqual(serve.request("GET", "/healthz")[0], 200)

    def test_refusals_as_the_local_mgr_words_them(self):
        serve = Serve(self)
        for args, message in (
                (["mf_Nope"], "service 'rewriter' has no management function 'mf_Nope' (it offers: mf_GetFuncList,"),
                (["--service", "gateway", "0"], "service='gateway' is an endpoint"),
                (["--transforms", "3"], "--transforms prints the answer of mf_GetTransformTable, not of FUNCTION '3'"),
                (["3", "errno"], "parameter 'errno' is not name=value")):
            with self.subTest(args=args):
                result = tiber_host("mgr", "--connect", serve.address, *args)
                self.assertEqual((result.returncode, result.stdout), (2, ""))
                self.assertTrue(result.stderr.startswith("tiber-host: error: " + message), result.stderr)
                self.assertEqual(result.stderr.count("\n"), 1)

    def test_a_host_that_cannot_be_reached(self):
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            free = probe.getsockname()[1]  # nobody listens once it is closed
        addresses = ["127.0.0.1:%d" % free]
        if UNIX:
            addresses.append("unix:" + os.path.join(scratch(self), "none.sock"))
        for address in addresses:
            with self.subTest(address=address):
                result = tiber_host("mgr", "--connect", address, "5")
                self.assertEqual((result.returncode, result.stdout), (3, ""))
                self.assertEqual(result.stderr, "tiber-host: error: cannot reach the host at " + address +
                                 ": nothing listens there (is tiber-host serve running there?)\n")


class Endpoint(unittest.TestCase):
    def setUp(self):
        self.serve = Serve(self, "--admin-max-body", "4096")

    def test_refused_requests_name_the_field(self):
        for method, path, body, status, field in (
                ("POST", "/mgr/3", "{\"errno\": ", 400, "body"),
                ("POST", "/mgr/3", "[1, 2]", 400, "body"),
                ("POST", "/mgr/3", "{\"errno\": 1.5}", 400, "errno"),
                ("POST", "/mgr/3", "{\"function_id\": \"2\"}", 400, "function_id"),
                ("POST", "/mgr/3?service=gateway", "", 400, "service"),
                ("POST", "/mgr/3?service=nobody", "", 404, "service"),
                ("POST", "/mgr/mf_Nope", "", 404, "function"),
                ("GET", "/transforms?format=yaml", None, 400, "format"),
                ("POST", "/steps", post() + "{\"post\": \"rewritr\"}\n", 400, "line 2"),
                ("POST", "/mgr/3", "errno=1&errorinfo=" + "x" * 5000, 413, "body"),
                ("GET", "/mgr/3", None, 404, "path")):
            with self.subTest(path=path, body=(body or "")[:40]):
                got, kind, text = self.serve.request(method, path, body)
                self.assertEqual(got, status, text)
                self.assertEqual(kind, "application/json")
                self.assertEqual(text.count("\n"), 1, text)
                self.assertEqual(json.loads(text)["field"], field)
        # The refused steps played nothing, not even their good first line.
        _, _, stats = self.serve.request("GET", "/stats")
        self.assertEqual(json.loads(stats)["messages"]["posted"], 0)

    def test_management_by_form_and_by_json(self):
        for body, errno in (("errno=7&errorinfo=a%20form", 7), ("{\"errno\": 8, \"errorinfo\": \"json\"}", 8)):
            status, _, text = self.serve.request("POST", "/mgr/3?service=rewriter", body)
            self.assertEqual(status, 200)
            self.assertEqual(json.loads(text)["rows"], [["successful"]])
        status, _, text = self.serve.request("POST", "/mgr/9")
        self.assertEqual((status, json.loads(text)["result"]), (200, -1))
        _, _, listing = self.serve.request("GET", "/transforms?service=rewriter")
        self.assertIn({"errno": 7, "errorinfo": "a form"}, json.loads(listing)["transforms"])
        self.assertIn({"errno": 8, "errorinfo": "json"}, json.loads(listing)["transforms"])
        # The XML is what --transforms prints: a section that loads back.
        _, kind, xml = self.serve.request("GET", "/transforms?format=xml")
        local = tiber_host("run", "--transforms", CONFIG, stdin=json.dumps(
            {"mgr": "rewriter", "function": 3, "params": {"errno": "7", "errorinfo": "a form"}}) + "\n" + json.dumps(
            {"mgr": "rewriter", "function": 3, "params": {"errno": "8", "errorinfo": "json"}}) + "\n")
        self.assertEqual(kind, "application/xml")
        self.assertTrue(local.stdout.endswith(xml), local.stdout)

    def test_steps_and_the_counters_they_move(self):
        steps = post() + post(to="audit") + post(to="nobody") + post(errno=5) + "{\"note\": \"four\"}\n"
        status, kind, text = self.serve.request("POST", "/steps", steps)
        self.assertEqual((status, kind), (200, "application/x-ndjson"))
        kinds = [json.loads(line)["event"] for line in text.splitlines()]
        self.assertEqual(kinds, ["post", "delivered", "post", "refused", "post", "unrouted", "post", "delivered",
                                 "note"])
        _, kind, metrics = self.serve.request("GET", "/metrics")
        self.assertEqual(kind, "text/plain; version=0.0.4; charset=utf-8")
        samples = {}
        for family in text_string_to_metric_families(metrics):
            for sample in family.samples:
                samples[(sample.name, tuple(sorted(sample.labels.items())))] = sample.value
        self.assertEqual(samples[("tiber_host_steps_played_total", ())], 5)
        self.assertEqual(samples[("tiber_host_messages_posted_total", ())], 4)
        for outcome, count in (("delivered", 2), ("refused", 1), ("unrouted", 1)):
            self.assertEqual(samples[("tiber_host_messages_released_total", (("outcome", outcome),))], count)
        for endpoint, count in (("backend", 2), ("audit", 0), ("gateway", 0)):
            self.assertEqual(samples[("tiber_endpoint_deliveries_total", (("endpoint", endpoint),))], count)
        rewriter = (("service", "rewriter"),)
        self.assertEqual(samples[("tiber_service_post_errors_total", rewriter)], 1)
        self.assertEqual(samples[("tiber_service_no_destination_total", rewriter)], 1)
        self.assertEqual(samples[("tiber_service_transforms", rewriter)], 3)
        self.assertGreater(samples[("tiber_host_uptime_seconds", ())], 0)
        _, _, stats = self.serve.request("GET", "/stats")
        stats = json.loads(stats)
        self.assertEqual(stats["services"][0]["counters"], {"PostErrCount": 1, "NoDestCount": 1})
        self.assertEqual(stats["steps_played"], 5)
        _, _, services = self.serve.request("GET", "/services")
        self.assertEqual(json.loads(services)["services"][0]["pipes"],
                         [{"index": 0, "father": "gateway", "child": "backend"},
                          {"index": 1, "father": "gateway", "child": "audit"}])
        self.assertEqual(self.serve.request("GET", "/healthz")[0], 200)


class Clients(unittest.TestCase):
    def test_64_clients_and_a_stalled_one_while_traffic_flows(self):
        serve = Serve(self, steps="-")
        host, port = serve.address.rsplit(":", 1)
        stalled = socket.create_connection((host, int(port)), timeout=DEADLINE)
        self.addCleanup(stalled.close)
        stalled.sendall(b"POST /mgr/3 HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nerrno=")
        posts = 200
        for _ in range(posts):
            serve.proc.stdin.write(post())
        serve.proc.stdin.flush()
        start = threading.Barrier(64, timeout=DEADLINE)
        failures = []

        def client():
            try:
                start.wait()
                connection = serve.connection()
                for _ in range(5):
                    connection.request("POST", "/mgr/5")
                    response = connection.getresponse()
                    if response.status != 200 or json.loads(response.read())["result"] != 0:
                        failures.append(response.status)
                connection.close()
            except Exception as error:  # noqa: BLE001 - told below
                failures.append(repr(error))

        clients = [threading.Thread(target=client) for _ in range(64)]
        for thread in clients:
            thread.start()
        for thread in clients:
            thread.join(timeout=DEADLINE)
        self.assertFalse(any(thread.is_alive() for thread in clients))
        self.assertEqual(failures, [])
        # Every post was played although a client stalls mid-request.
        delivered = 0
        while delivered < posts:
            if serve.next_event()["event"] == "delivered":
                delivered += 1
        # And the stalled client is let go when its time is up (a timeout
        # here raises): the connection ends.
        while stalled.recv(4096):
            pass
        self.assertEqual(serve.stop(signal.SIGINT), 0)


class Stopping(unittest.TestCase):
    def test_a_signal_stops_the_services_and_prints_the_summary(self):
        # Windows has no SIGTERM; under Wine, SIGINT is the console's Ctrl+C.
        cases = ((signal.SIGTERM, None), (signal.SIGINT, "-"), (signal.SIGTERM, MESSAGES), (signal.SIGINT, None))
        for signum, steps in (c for c in cases if not EMULATOR or c[0] == signal.SIGINT):
            with self.subTest(signal=signum, steps=steps):
                serve = Serve(self, steps=steps, json_out=False)
                if steps == "-":
                    serve.proc.stdin.write(post())  # and then the steps wait for more
                    serve.proc.stdin.flush()
                # Stopped once its steps so far are played.
                posted = {None: 0, "-": 1, MESSAGES: 7}[steps]
                wait_until(lambda: json.loads(serve.request("GET", "/stats")[2])["messages"]["posted"] == posted)
                self.assertEqual(serve.stop(signum), 0)
                out = []
                while (line := serve.out.get(timeout=DEADLINE)) is not None:
                    out.append(line)
                self.assertTrue(out[0].startswith("started rewriter"))
                self.assertEqual(out[-1], "summary: posted %d, delivered %d, refused %d, unrouted %d: every message "
                                 "accounted for\n" % {0: (0, 0, 0, 0), 1: (1, 1, 0, 0), 7: (7, 5, 1, 1)}[posted])

    @unittest.skipUnless(UNIX, "Unix domain sockets")
    def test_unix_socket_is_private_and_removed(self):
        path = os.path.join(scratch(self), "admin.sock")
        # One left behind by a host that is gone is taken over.
        with socket.socket(socket.AF_UNIX) as stale:
            stale.bind(path)
        serve = Serve(self, admin="unix:" + path)
        self.assertEqual(serve.address, "unix:" + path)
        self.assertEqual(stat.S_IMODE(os.lstat(path).st_mode), 0o600)
        result = tiber_host("mgr", "--connect", serve.address, "mf_GetMonitorInfo")
        self.assertEqual(result.returncode, 0, result.stderr)
        # A second host is refused the socket the first one answers on.
        second = tiber_host("serve", "--admin", "unix:" + path, CONFIG)
        self.assertEqual(second.returncode, 2)
        self.assertIn("another program listens on that socket", second.stderr)
        self.assertEqual(serve.stop(signal.SIGTERM), 0)
        self.assertFalse(os.path.exists(path))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
