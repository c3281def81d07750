#!/usr/bin/python3
"""The HTTP upload against real peers on 127.0.0.1, run under Wine through upload_probe.exe.

Usage: upload_peer.py --probe EXE --wine-run SCRIPT --work DIR --group servers|system [NAME...]

Every server and proxy is started here on a free port and stopped by this script (threads, and
tinyproxy by its process id). Requests are parsed by Python's http.server and Werkzeug's
multipart parser, which share no code with the upload. The "system" group changes settings of
the Wine prefix (the system proxy, the shell's handler of web addresses) for single probe runs,
and the probe restores them; ctest runs it alone. NAME... picks the cases whose names contain one.
"""
import argparse
import base64
import hashlib
import http.server
import io
import os
import random
import shutil
import signal
import socket
import socketserver
import subprocess
import sys
import threading
import time
import unittest

from werkzeug.formparser import parse_form_data

OPTIONS = None
WAIT_MS = 1500  # the reply wait the probe gets, except where the default is tested


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def win_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def probe(*args, wait_ms=WAIT_MS):
    """Runs one upload; returns its report as a dict (result, elapsed, areas, current, ...)."""
    command = [OPTIONS.wine_run, OPTIONS.probe, *args]
    if wait_ms is not None:
        command += ["--wait-ms", str(wait_ms)]
    env = {k: v for k, v in os.environ.items() if "proxy" not in k.lower()}
    started = time.time()
    done = subprocess.run(command, capture_output=True, env=env, timeout=120)
    if os.environ.get("QV_PEER_TIMES"):
        print(f"probe {time.time() - started:.2f} s: {done.stdout[:200]!r}", file=sys.stderr)
    if done.returncode != 0:
        raise AssertionError(f"probe exit {done.returncode}: {done.stderr.decode(errors='replace')}")
    report = {"areas": [], "opened": []}
    for line in done.stdout.decode("cp1252").splitlines():
        key, _, rest = line.partition(" ")
        if key == "result":
            report["sent"] = rest == "sent"
        elif key == "elapsed-ms":
            report["elapsed"] = int(rest) / 1000
        elif key == "area":
            weight, _, text = rest.partition(" ")
            report["areas"].append((text, int(weight)))
        elif key == "current":
            parts = rest.split()
            report["current"], report["position"] = int(parts[0]), int(parts[2])
        elif key == "opened":
            report["opened"].append(rest)
    return report


# --- A real HTTP server that records what it got -------------------------------------------


class Recorded:
    def __init__(self):
        self.request_line = ""
        self.headers = []  # (name, value) in order, as received
        self.body = b""
        self.extra = b""  # bytes after Content-Length: must stay empty
        self.fields = {}
        self.files = {}  # field name -> (file name, content type, bytes)

    def header(self, name):
        values = [v for n, v in self.headers if n.lower() == name.lower()]
        return values[0] if len(values) == 1 else (None if not values else values)


def read_exact(stream, count):
    chunks = []
    while count > 0:
        chunk = stream.read(min(count, 1 << 20))
        if not chunk:
            break
        chunks.append(chunk)
        count -= len(chunk)
    return b"".join(chunks)


class RecordingHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    rbufsize = 0  # unbuffered, so bytes beyond Content-Length are seen on the socket

    def do_POST(self):
        record = Recorded()
        record.request_line = self.requestline
        record.headers = list(self.headers.items())
        length = int(self.headers.get("Content-Length", "0"))
        self.connection.settimeout(15)
        record.body = read_exact(self.rfile, length)
        self.connection.settimeout(0.3)
        try:
            record.extra = self.connection.recv(64)
        except socket.timeout:
            pass
        self.connection.settimeout(15)
        environ = {
            "REQUEST_METHOD": "POST",
            "CONTENT_TYPE": self.headers.get("Content-Type", ""),
            "CONTENT_LENGTH": str(len(record.body)),
            "wsgi.input": io.BytesIO(record.body),
        }
        # latin-1 maps every byte to one character, so 8-bit values compare byte for byte.
        _, form, files = parse_form_data(environ, charset="latin-1", silent=False)
        record.fields = {k: form.getlist(k) for k in form.keys()}
        record.files = {k: (f.filename, f.content_type, f.read()) for k, f in files.items(multi=True)}
        self.server.records.append(record)
        for delay, piece in self.server.reply:
            time.sleep(delay)
            self.wfile.write(piece)
            self.wfile.flush()
        self.close_connection = True

    def log_message(self, *args):
        pass


class RecordingServer:
    """http.server on a free port in a thread of its own; reply is [(delay, bytes), ...]."""

    OK = [(0, b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")]

    def __init__(self, reply=None):
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), RecordingHandler)
        self.httpd.records = []
        self.httpd.reply = reply or self.OK
        self.port = self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.httpd.shutdown()
        self.httpd.server_close()
        self.thread.join()

    @property
    def records(self):
        return self.httpd.records


# --- Hostile servers -------------------------------------------------------------------------


class HostileServer:
    """A TCP server that misbehaves in one way (behaviour(connection, stop_event))."""

    def __init__(self, behaviour):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.port = self.listener.getsockname()[1]
        self.behaviour = behaviour
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.serve, daemon=True)

    def serve(self):
        self.listener.settimeout(0.2)
        while not self.stop.is_set():
            try:
                connection, _ = self.listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            with connection:
                try:
                    self.behaviour(connection, self.stop)
                except OSError:
                    pass

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stop.set()
        self.thread.join()
        self.listener.close()


def drain_request(connection, stop):
    """Reads the request up to the closing boundary line (or until the client gives up)."""
    data = b""
    connection.settimeout(0.2)
    while not stop.is_set() and not data.endswith(b"--\r\n"):
        try:
            chunk = connection.recv(65536)
        except socket.timeout:
            continue
        if not chunk:
            break
        data = data[-16:] + chunk
    return data


def hold_until_stopped(connection, stop):
    while not stop.is_set():
        time.sleep(0.05)


def silent(connection, stop):
    drain_request(connection, stop)
    hold_until_stopped(connection, stop)


def never_reads(connection, stop):
    hold_until_stopped(connection, stop)


def garbage(connection, stop):
    drain_request(connection, stop)
    connection.sendall(bytes(random.Random(3).randrange(256) for _ in range(300)))


def endless_garbage(connection, stop):
    drain_request(connection, stop)
    line = b"X-Noise: " + b"z" * 100 + b"\r\n"
    connection.settimeout(0.2)
    while not stop.is_set():
        try:
            connection.sendall(line * 50)
        except (socket.timeout, OSError):
            time.sleep(0.05)
            if stop.is_set():
                return


def closes_midway(connection, stop):
    connection.recv(1000)
    connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")


def trickles(connection, stop):
    drain_request(connection, stop)
    for byte in b"HTTP/1.1 200 OK\r\n\r\n":
        if stop.wait(0.5):
            return
        connection.sendall(bytes([byte]))


def continue_then_silent(connection, stop):
    drain_request(connection, stop)
    if stop.wait(1.0):
        return
    connection.sendall(b"HTTP/1.1 100 Continue\r\n\r\n")
    hold_until_stopped(connection, stop)


# --- Test data ------------------------------------------------------------------------------


class Data:
    """Attachment files written once per run in the work folder."""

    folder = None
    big = None

    @classmethod
    def make(cls):
        cls.folder = os.path.join(OPTIONS.work, "files")
        shutil.rmtree(cls.folder, ignore_errors=True)
        os.makedirs(cls.folder)
        generator = random.Random(22)
        cls.sizes = {"one.bin": 1, "piece.bin": 1023, "exact.bin": 1024, "over.bin": 1025,
                     "shot.png": 70001, "empty.txt": 0}
        for name, size in cls.sizes.items():
            with open(cls.path(name), "wb") as f:
                f.write(generator.randbytes(size))
        with open(cls.path("report.txt"), "wb") as f:
            f.write(b"Bug report\r\n\xe4\xf6\xfc \x00\xff\r\n" * 100)
        cls.big = cls.path("big.bin")
        if OPTIONS.group != "servers":
            return
        with open(cls.big, "wb") as f:
            block = generator.randbytes(1 << 20)
            for i in range(20):
                f.write(bytes([i]) + block[1:])

    @classmethod
    def path(cls, name):
        return os.path.join(cls.folder, name)

    @staticmethod
    def read(path):
        with open(path, "rb") as f:
            return f.read()


def expected_areas(boundary, fields, files):
    """The progress areas, from the field list and the (path, send-as, field) files."""
    block = b"".join(b"\r\n--" + boundary + b'\r\nContent-Disposition: form-data; name="'
                     + name + b'"\r\n\r\n' + value for name, value in fields)
    areas = [("Prepare attachments...", 1000), ("Connecting to server...", 100), ("", 100),
             ("Setting fields...", len(block) + 100)]
    for path, send_as, field in files:
        size = os.path.getsize(path) if os.path.exists(path) else 0
        if size > 0:
            areas.append(("Sending attachments...", (len(field) + size + len(send_as) + 135) // 16))
    return areas + [("", 100), ("Finalizing...", 500)]


def file_args(files):
    args = []
    for path, send_as, field in files:
        args += ["--file", f"{win_path(path)}|{send_as}|{field}"]
    return args


class UploadCase(unittest.TestCase):
    def assertFinished(self, report):
        self.assertEqual(report["current"], len(report["areas"]) - 1)
        self.assertEqual(report["position"], 1000)

    def assertExactBody(self, record):
        self.assertEqual(int(record.header("Content-Length")), len(record.body))
        self.assertEqual(record.extra, b"")
        self.assertTrue(record.body.endswith(b"--\r\n"))


# --- Cases against well-behaved servers ------------------------------------------------------


class Servers(UploadCase):
    def test_fields_and_files_arrive_byte_exact(self):
        fields = [("Product", "Quorvane"), ("Note", "Grüße, naïve café"),
                  ("Lines", "first line\r\nsecond line"), ("MailFrom", "Ann Lee <ann@example.org>")]
        files = [(Data.path("report.txt"), "bugreport.txt", "BugReport"),
                 (Data.path("shot.png"), "screenShot.png", "ScreenShot"),
                 (Data.path("empty.txt"), "empty.txt", "Empty"),
                 (Data.path("missing.bin"), "missing.bin", "Missing")]
        files += [(Data.path(n), n, n.split(".")[0].capitalize())
                  for n in ("one.bin", "piece.bin", "exact.bin", "over.bin")]
        with RecordingServer() as server:
            args = ["--server", "http://127.0.0.1/cgi/upload.php", "--port", str(server.port),
                    "--account", "ann", "--password", "s3cret:pw", "--sender",
                    "Ann Lee <ann@example.org>", "--no-system-proxy"]
            for name, value in fields:
                args += ["--field", f"{name}={value}"]
            report = probe(*args, *file_args(files))
        self.assertTrue(report["sent"])
        self.assertEqual(len(server.records), 1)
        record = server.records[0]
        self.assertEqual(record.request_line, "POST /cgi/upload.php HTTP/1.1")
        self.assertEqual(record.header("Host"), f"127.0.0.1:{server.port}")
        self.assertEqual(record.header("Authorization"),
                         "Basic " + base64.b64encode(b"ann:s3cret:pw").decode())
        self.assertEqual(record.header("From"), "<ann@example.org>")
        self.assertEqual(record.header("Connection"), "close")
        self.assertEqual(record.header("User-Agent"), "Brevanta/3.0")
        self.assertExactBody(record)
        self.assertEqual(record.fields, {name: [value] for name, value in fields})
        expected_files = {field: (send_as, Data.read(path)) for path, send_as, field in files
                          if os.path.exists(path) and os.path.getsize(path) > 0}
        self.assertEqual({k: (v[0], v[2]) for k, v in record.files.items()}, expected_files)
        self.assertEqual({v[1] for v in record.files.values()}, {"application/octet-stream"})
        boundary = record.header("Content-Type").split("boundary=")[1].encode()
        encoded = [(n.encode("cp1252"), v.encode("cp1252")) for n, v in fields]
        self.assertEqual(report["areas"], expected_areas(boundary, encoded, files))
        self.assertFinished(report)

    def test_twenty_megabytes_streamed(self):
        with RecordingServer() as server:
            report = probe("--server", "127.0.0.1/big", "--port", str(server.port),
                           "--no-system-proxy", "--file", f"{win_path(Data.big)}|big.bin|Big")
        self.assertTrue(report["sent"])
        record = server.records[0]
        self.assertExactBody(record)
        name, _, content = record.files["Big"]
        self.assertEqual(name, "big.bin")
        self.assertEqual(len(content), 20 << 20)
        self.assertEqual(hashlib.sha256(content).hexdigest(),
                         hashlib.sha256(Data.read(Data.big)).hexdigest())
        self.assertIsNone(record.header("Authorization"))
        self.assertIsNone(record.header("From"))
        self.assertFinished(report)

    def test_no_fields_no_files(self):
        with RecordingServer() as server:
            report = probe("--server", "127.0.0.1", "--port", str(server.port),
                           "--no-system-proxy")
        self.assertTrue(report["sent"])
        record = server.records[0]
        boundary = record.header("Content-Type").split("boundary=")[1].encode()
        self.assertEqual(record.body, b"--" + boundary + b"--\r\n")
        self.assertEqual(record.request_line, "POST / HTTP/1.1")
        self.assertExactBody(record)
        self.assertEqual(record.fields, {})
        self.assertEqual(record.files, {})

    def test_scheme_path_and_port_by_host_name(self):
        with RecordingServer() as server:
            report = probe("--server", "http://localhost/deep/path/x.cgi", "--port",
                           str(server.port), "--no-system-proxy", "--field", "A=b")
        self.assertTrue(report["sent"])
        record = server.records[0]
        self.assertNotEqual(server.port, 80)
        self.assertEqual(record.request_line, "POST /deep/path/x.cgi HTTP/1.1")
        self.assertEqual(record.header("Host"), f"localhost:{server.port}")
        self.assertEqual(record.fields, {"A": ["b"]})

    def test_replies(self):
        cases = [
            ([(0, b"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n\r\n")], True, []),
            ([(0, b"HTTP/1.1 100 Continue\r\n\r\n"), (0.3, b"HTTP/1.1 200 OK\r\n\r\n")], True, []),
            ([(0, b"HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1/thanks?id=1\r\n\r\n")],
             True, ["http://127.0.0.1/thanks?id=1"]),
            ([(0, b"HTTP/1.1 302 Found\r\nLocation: file:///C:/windows/notepad.exe\r\n\r\n")],
             True, []),
            ([(0, b"HTTP/1.1 302 Found\r\nLocation: C:\\windows\\notepad.exe\r\n\r\n")],
             True, []),
            ([(0, b"HTTP/1.1 302 Found\r\nContent-Length: 0\r\n\r\n")], False, []),
            ([(0, b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")], False, []),
            ([(0, b"HTTP/1.1 500 Internal Server Error\r\n\r\n")], False, []),
        ]
        for i, (reply, sent, opened) in enumerate(cases):
            with self.subTest(case=i), RecordingServer(reply) as server:
                report = probe("--server", "127.0.0.1/r", "--port", str(server.port),
                               "--no-system-proxy", "--file",
                               f"{win_path(Data.path('one.bin'))}|one.bin|One")
                self.assertEqual(report["sent"], sent)
                self.assertEqual(report["opened"], opened)
                self.assertEqual(len(server.records), 1)
                self.assertFinished(report)

    def test_hostile_servers_fail_within_the_waits(self):
        wait = WAIT_MS / 1000
        cases = [
            ("refused", None, 0, wait),
            ("silent", silent, wait, 2 * wait),
            ("never reads a large body", never_reads, wait, 10 * wait),
            ("garbage", garbage, 0, wait),
            ("endless garbage", endless_garbage, 0, 2 * wait),
            ("closes mid-request", closes_midway, 0, 2 * wait),
            ("trickles", trickles, wait, 2 * wait),
            ("100 late, then silence", continue_then_silent, 1 + wait, 2 * wait),
        ]
        for name, behaviour, least, most in cases:
            with self.subTest(server=name):
                files = [(Data.path("shot.png"), "shot.png", "Shot")]
                if behaviour in (never_reads, closes_midway):
                    files = [(Data.big, "big.bin", "Big")]
                if behaviour is None:
                    port = free_port()
                    report = probe("--server", "127.0.0.1/x", "--port", str(port),
                                   "--no-system-proxy", *file_args(files))
                else:
                    with HostileServer(behaviour) as server:
                        report = probe("--server", "127.0.0.1/x", "--port", str(server.port),
                                       "--no-system-proxy", *file_args(files))
                self.assertFalse(report["sent"])
                self.assertGreaterEqual(report["elapsed"], least * 0.9)
                self.assertLess(report["elapsed"], most + 2)

    def test_default_reply_wait_is_seven_seconds(self):
        with HostileServer(silent) as server:
            report = probe("--server", "127.0.0.1/x", "--port", str(server.port),
                           "--no-system-proxy", wait_ms=None)
        self.assertFalse(report["sent"])
        self.assertGreaterEqual(report["elapsed"], 6.9)
        self.assertLess(report["elapsed"], 9.5)


# --- Through a real forward proxy set as the system proxy -------------------------------------


class Tinyproxy:
    def __init__(self):
        self.folder = os.path.join(OPTIONS.work, "tinyproxy")
        os.makedirs(self.folder, exist_ok=True)
        self.port = free_port()
        config = os.path.join(self.folder, "tinyproxy.conf")
        with open(config, "w") as f:
            f.write(f"Port {self.port}\nListen 127.0.0.1\nTimeout 30\nAllow 127.0.0.1\n"
                    "LogLevel Critical\nMaxClients 4\nViaProxyName \"qvtest\"\n")
            if os.getuid() == 0:
                f.write("User nobody\nGroup nogroup\n")
        self.process = subprocess.Popen(["tinyproxy", "-d", "-c", config],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 10
        while time.time() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=0.2).close()
                return
            except OSError:
                if self.process.poll() is not None:
                    break
                time.sleep(0.05)
        self.stop()
        raise AssertionError("tinyproxy did not start")

    def stop(self):
        if self.process.poll() is None:
            os.kill(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                os.kill(self.process.pid, signal.SIGKILL)
                self.process.wait()


class System(UploadCase):
    @classmethod
    def setUpClass(cls):
        cls.proxy = Tinyproxy()

    @classmethod
    def tearDownClass(cls):
        cls.proxy.stop()

    def test_upload_through_the_system_proxy(self):
        files = [(Data.path("report.txt"), "bugreport.txt", "BugReport"),
                 (Data.path("shot.png"), "screenShot.png", "ScreenShot")]
        for i, setting in enumerate([f"127.0.0.1:{self.proxy.port}",
                                     f"ftp=nowhere:1;http=http://127.0.0.1:{self.proxy.port};https=nowhere:2"]):
            with self.subTest(setting=i), RecordingServer() as server:
                report = probe("--server", "http://127.0.0.1/via/proxy", "--port",
                               str(server.port), "--set-proxy", setting, "--account", "ann",
                               "--password", "pw", "--field", "MailFrom=ann@example.org",
                               *file_args(files))
                self.assertTrue(report["sent"])
                self.assertEqual(len(server.records), 1)
                record = server.records[0]
                self.assertIn("qvtest", record.header("Via") or "")
                self.assertEqual(record.request_line, "POST /via/proxy HTTP/1.1")
                self.assertEqual(record.header("Authorization"), "Basic YW5uOnB3")
                self.assertExactBody(record)
                self.assertEqual(record.fields, {"MailFrom": ["ann@example.org"]})
                self.assertEqual({k: v[2] for k, v in record.files.items()},
                                 {f: Data.read(p) for p, _, f in files})
        # The probe put the prefix's setting back: the next upload goes direct.
        with RecordingServer() as server:
            report = probe("--server", "127.0.0.1/direct", "--port", str(server.port))
        self.assertTrue(report["sent"])
        self.assertIsNone(server.records[0].header("Via"))

    def test_switched_off_proxy_is_not_used(self):
        with RecordingServer() as server:
            report = probe("--server", "127.0.0.1/d", "--port", str(server.port), "--set-proxy",
                           f"127.0.0.1:{free_port()}", "--no-system-proxy")
        self.assertTrue(report["sent"])
        self.assertIsNone(server.records[0].header("Via"))


    def test_redirect_opens_web_addresses_through_the_shell(self):
        record = os.path.join(OPTIONS.work, "opened.txt")
        if os.path.exists(record):
            os.remove(record)
        urls = ["http://127.0.0.1/thanks?id=7&x=%20", "https://127.0.0.1/done"]
        for i, url in enumerate(urls):
            reply = [(0, b"HTTP/1.1 302 Found\r\nLocation: " + url.encode() + b"\r\n\r\n")]
            with self.subTest(case=i), RecordingServer(reply) as server:
                report = probe("--server", "127.0.0.1/r", "--port", str(server.port),
                               "--no-system-proxy", "--shell", "--url-handler", win_path(record))
                self.assertTrue(report["sent"])
                self.assertEqual(report["opened"], [url])
        # The shell starts the handler on its own; give it a moment.
        deadline = time.time() + 20
        lines = []
        while time.time() < deadline:
            if os.path.exists(record):
                with open(record, encoding="cp1252") as f:
                    lines = f.read().splitlines()
                if len(lines) >= len(urls):
                    break
            time.sleep(0.1)
        self.assertEqual(sorted(lines), sorted(urls))


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    parser.add_argument("--probe", required=True)
    parser.add_argument("--wine-run", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--group", choices=["servers", "system"], required=True)
    OPTIONS, rest = parser.parse_known_args()
    os.makedirs(OPTIONS.work, exist_ok=True)
    OPTIONS.work = os.path.join(OPTIONS.work, OPTIONS.group)
    Data.make()
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(
        Servers if OPTIONS.group == "servers" else System)
    if rest:
        suite = unittest.TestSuite(t for t in suite if any(r in t.id() for r in rest))
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() and result.testsRun > 0 else 1)


if __name__ == "__main__":
    main()
