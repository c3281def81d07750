#!/usr/bin/python3
"""The send operation against real peers on 127.0.0.1, run under Wine through mail_probe.exe.

Usage: mail_peer.py --probe EXE --mapi DLL --wine-run SCRIPT --work DIR --group servers|system
                    [NAME...]

Every server is started here on a free port and stopped by this script: aiosmtpd (with AUTH
LOGIN) as the mail server, dnsmasq with MX records and scripted DNS servers (a root, a top-level
and a domain server on 127.0.0.2-4) for the lookup, scripted and hostile SMTP and DNS servers.
Mail is read back with Python's email parser, archives with zipfile and the screenshot with PIL,
none of which shares code with the sender. MAPI goes to tests/ui/mapi's mapi32.dll (loaded with
a DLL override from a copy of the probe's folder), which records the call. The "system" group
registers the probe as the prefix's mail-link program for single runs (the probe restores it);
ctest runs it alone. NAME... picks the cases whose names contain one.
"""
import argparse
import asyncio
import base64
import email
import email.policy
import email.utils
import io
import os
import random
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import threading
import time
import unittest
import warnings
import zipfile

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import SMTP, AuthResult

warnings.filterwarnings("ignore", message="Session.login_data")
OPTIONS = None
WAIT_MS = 1500  # the SMTP and DNS reply waits the probe gets
REPORT_MESSAGE = "Access violation at address 0040112A & more"
ACCOUNT, PASSWORD = "reporter", "s3cret pass"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def free_udp_port(addresses=("127.0.0.1",)):
    """A UDP port free on every address given."""
    for _ in range(50):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        try:
            probes = []
            for a in addresses:
                u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                probes.append(u)
                u.bind((a, port))
            return port
        except OSError:
            continue
        finally:
            for u in probes:
                u.close()
    raise RuntimeError("no free UDP port")


def win_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def probe(*args, env=None, exe=None, dll_override=None, timeout=180):
    """Runs one send; returns its report as a dict. dll_override is added to the overrides of
    the build's Wine environment (scripts/wine-env, which sets its own)."""
    command = [OPTIONS.wine_run, exe or OPTIONS.probe, *args]
    if dll_override:
        build = os.path.dirname(os.path.abspath(OPTIONS.probe))
        while not os.path.exists(os.path.join(build, "CMakeCache.txt")):
            build = os.path.dirname(build)
        wine_env = os.path.join(os.path.dirname(os.path.abspath(OPTIONS.wine_run)), "wine-env")
        command = ["bash", "-c", 'source "$0" "$1" && export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;$2"'
                   ' && shift 3 && qv_stderr_via_file wine "$@"', wine_env, build, dll_override, "-",
                   exe or OPTIONS.probe, *args]
    environment = dict(os.environ)
    environment.update(env or {})
    started = time.time()
    done = subprocess.run(command, capture_output=True, env=environment, timeout=timeout)
    if os.environ.get("QV_PEER_TIMES"):
        print(f"probe {time.time() - started:.2f} s: {done.stdout[:300]!r}", file=sys.stderr)
    if done.returncode != 0:
        raise AssertionError(f"probe exit {done.returncode}: {done.stderr.decode(errors='replace')}")
    report = {"areas": [], "failures": []}
    for line in done.stdout.decode("cp1252").splitlines():
        key, _, rest = line.partition(" ")
        if key == "result":
            report["sent"] = rest == "sent"
        elif key in ("route", "title", "mx"):
            report[key] = rest
        elif key in ("aborted", "marked", "echo", "sent-flag", "saved-flag",
                     "main-answered-before", "main-paused-after"):
            report[key] = rest == "1"
        elif key == "failure":
            report["failures"].append(rest)
        elif key == "elapsed-ms":
            report["elapsed"] = int(rest) / 1000
        elif key == "current":
            parts = rest.split()
            report["current"], report["position"] = int(parts[0]), int(parts[2])
        elif key == "area":
            weight, _, text = rest.partition(" ")
            report["areas"].append((text, int(weight)))
        elif key == "background-returned":
            report["background"] = rest == "true"
    return report


def wait_for(predicate, seconds=20):
    deadline = time.time() + seconds
    while time.time() < deadline:
        if predicate():
            return True
        time.sleep(0.1)
    return False


# --- The real mail server -------------------------------------------------------------------


class Store:
    """aiosmtpd handler: keeps every accepted message."""

    def __init__(self):
        self.messages = []  # (mail_from, rcpt_tos, content bytes)
        self.logins = []

    async def handle_DATA(self, server, session, envelope):
        self.messages.append((envelope.mail_from, list(envelope.rcpt_tos), envelope.content))
        return "250 OK stored"


class EhloRefusingSmtp(SMTP):
    async def smtp_EHLO(self, hostname):
        await self.push("502 5.5.2 EHLO not here")


class QuitFailingSmtp(SMTP):
    async def smtp_QUIT(self, arg):
        await self.push("554 5.3.0 not now")
        self._handler_coroutine.cancel()
        self.transport.close()


class MailServer:
    """aiosmtpd on 127.0.0.1 on a free port; smtp_class changes one behaviour."""

    def __init__(self, smtp_class=SMTP, login=True):
        self.store = Store()
        self.port = free_port()
        store = self.store

        def authenticator(server, session, envelope, mechanism, data):
            store.logins.append((mechanism, data.login, data.password))
            ok = data.login == ACCOUNT.encode() and data.password == PASSWORD.encode()
            return AuthResult(success=ok)

        class TheController(Controller):
            def factory(self):
                return smtp_class(self.handler, **self.SMTP_kwargs)

        kwargs = dict(data_size_limit=64 << 20, auth_require_tls=False)
        if login:
            kwargs["authenticator"] = authenticator
        self.controller = TheController(self.store, hostname="127.0.0.1", port=self.port, **kwargs)

    def __enter__(self):
        self.controller.start()
        return self

    def __exit__(self, *exc):
        self.controller.stop()

    @property
    def messages(self):
        return self.store.messages


# --- Scripted and hostile TCP servers --------------------------------------------------------


class TcpServer:
    """Serves each connection with behaviour(connection) in a thread; stopped on exit."""

    def __init__(self, behaviour):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.port = self.listener.getsockname()[1]
        self.behaviour = behaviour
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.transcript = []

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
                connection.settimeout(0.2)
                try:
                    self.behaviour(self, connection)
                except OSError:
                    pass

    def lines(self, connection):
        """The client's lines, until it closes or the server stops."""
        buffer = b""
        while not self.stop.is_set():
            try:
                piece = connection.recv(65536)
            except socket.timeout:
                continue
            if not piece:
                return
            buffer += piece
            while b"\r\n" in buffer:
                line, buffer = buffer.split(b"\r\n", 1)
                self.transcript.append(line)
                yield line

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stop.set()
        self.listener.close()
        self.thread.join()


def scripted_smtp(ehlo_reply):
    """A well-behaved dialogue whose EHLO reply is given; records the client's lines."""

    def behaviour(server, connection):
        connection.sendall(b"220 scripted ready\r\n")
        in_data = False
        for line in server.lines(connection):
            if in_data:
                if line == b".":
                    in_data = False
                    connection.sendall(b"250 queued\r\n")
                continue
            verb = line.split(b" ")[0].upper()
            replies = {b"EHLO": ehlo_reply, b"HELO": b"250 hi\r\n", b"MAIL": b"250 ok\r\n",
                       b"RCPT": b"250 ok\r\n", b"DATA": b"354 go\r\n", b"RSET": b"250 ok\r\n",
                       b"QUIT": b"221 bye\r\n", b"AUTH": b"334 VXNlcm5hbWU6\r\n"}
            if verb in replies:
                connection.sendall(replies[verb])
                in_data = verb == b"DATA"
                if verb == b"QUIT":
                    return
            elif server.transcript[-2:-1] == [b"AUTH LOGIN"]:
                connection.sendall(b"334 UGFzc3dvcmQ6\r\n")
            else:
                connection.sendall(b"235 welcome\r\n")

    return behaviour


def hostile(kind):
    def behaviour(server, connection):
        if kind == "silent":
            for _ in server.lines(connection):
                pass
        elif kind == "garbage":
            rng = random.Random(7)
            while not server.stop.is_set():
                connection.sendall(bytes(rng.randrange(256) for _ in range(4096)))
                time.sleep(0.01)
        elif kind == "huge-line":
            connection.sendall(b"220 " + b"x" * 200000)
            for _ in server.lines(connection):
                pass
        elif kind == "endless-reply":
            while not server.stop.is_set():
                connection.sendall(b"220-still greeting\r\n" * 64)
                time.sleep(0.01)
        elif kind == "trickle":
            for c in b"220 slowly ready\r\n":
                if server.stop.wait(0.5):
                    return
                connection.sendall(bytes([c]))
        elif kind == "closes":
            return

    return behaviour


# --- DNS peers -------------------------------------------------------------------------------


def dns_name(name):
    out = b""
    for label in name.rstrip(".").split("."):
        out += bytes([len(label)]) + label.encode()
    return out + b"\0"


def dns_question(data):
    """(identifier, name, type) of a query datagram."""
    ident = struct.unpack(">H", data[:2])[0]
    labels, at = [], 12
    while data[at]:
        labels.append(data[at + 1:at + 1 + data[at]].decode())
        at += 1 + data[at]
    qtype = struct.unpack(">H", data[at + 1:at + 3])[0]
    return ident, ".".join(labels), qtype, data[12:at + 5]


def dns_reply(query, answers=(), authority=(), rcode=0):
    """answers/authority: (type, host) records for the question's name."""
    ident, name, qtype, question = dns_question(query)
    header = struct.pack(">HBBHHHH", ident, 0x81, 0x80 | rcode, 1, len(answers), len(authority), 0)
    body = b""
    for rtype, host in list(answers) + list(authority):
        data = (struct.pack(">H", 10) if rtype == 15 else b"") + dns_name(host)
        body += b"\xc0\x0c" + struct.pack(">HHIH", rtype, 1, 300, len(data)) + data
    return header + question + body


class DnsServer:
    """UDP server on address:port answering with answer(query) (bytes, list of bytes or None)."""

    def __init__(self, address, port, answer):
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.socket.bind((address, port))
        self.socket.settimeout(0.2)
        self.answer = answer
        self.queries = []
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.serve, daemon=True)

    def serve(self):
        while not self.stop.is_set():
            try:
                data, peer = self.socket.recvfrom(4096)
            except socket.timeout:
                continue
            except OSError:
                return
            self.queries.append(dns_question(data)[1:3])
            replies = self.answer(data)
            for reply in [replies] if isinstance(replies, bytes) else (replies or []):
                self.socket.sendto(reply, peer)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stop.set()
        self.thread.join()
        self.socket.close()


class Dnsmasq:
    """dnsmasq on 127.0.0.1 on a free port with MX records only; stopped by its process id."""

    def __init__(self, mx_hosts):
        self.port = free_udp_port()
        command = ["dnsmasq", "--keep-in-foreground", "--conf-file=/dev/null", "--no-resolv",
                   "--no-hosts", "--no-poll", "--bind-interfaces", "--listen-address=127.0.0.1",
                   f"--port={self.port}", "--pid-file=", "--log-facility=-"]
        if os.geteuid() == 0:
            command.append("--user=root")
        command += [f"--mx-host={domain},{host},10" for domain, host in mx_hosts]
        self.process = subprocess.Popen(command, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)

    def __enter__(self):
        def answers():
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
                s.settimeout(0.2)
                s.sendto(b"\0\7\1\0\0\1\0\0\0\0\0\0" + dns_name("ready.test") + b"\0\1\0\1",
                         ("127.0.0.1", self.port))
                try:
                    return bool(s.recv(512))
                except OSError:
                    return False

        if not wait_for(answers, 10):
            self.__exit__()
            raise RuntimeError("dnsmasq did not start")
        return self

    def __exit__(self, *exc):
        self.process.send_signal(signal.SIGTERM)
        self.process.wait(10)


# --- Test data -------------------------------------------------------------------------------


class Data:
    big = empty = report_file = report_text = report = log1 = log2 = None

    @classmethod
    def make(cls):
        os.makedirs(OPTIONS.work, exist_ok=True)
        rng = random.Random(23)

        def write(name, data):
            path = os.path.join(OPTIONS.work, name)
            with open(path, "wb") as f:
                f.write(data)
            return path

        cls.big = write("big.bin", rng.randbytes(20 << 20))
        cls.empty = write("empty.bin", b"")
        cls.log1 = write("one.log", b"first log\r\n" * 300)
        cls.log2 = write("two.log", rng.randbytes(5000))
        # A bug-report file: reports, each followed by CR LF CR LF.
        cls.earlier = b"date/time         : 2026-12-12\r\nexception message : earlier"
        cls.report_text = cls.earlier + b"\r\n\r\n"
        cls.report_file = write("bugreport.txt", cls.report_text)
        cls.report = (b"date/time         : 2026-12-13\r\nexception class   : EAccessViolation\r\n"
                      + b"exception message : " + REPORT_MESSAGE.encode() + b"\r\n"
                      + b"callstack crc     : $0012ABCD, $00A1B2C3, $DEADBEEF\r\n\r\n"
                      + b"main thread:\r\n" + b"  0040112A x\r\n"
                      + b"100% = 50+50 <tag> #1 \"q\" ?\r\n")
        write("report.txt", cls.report)


def bug_reports(content):
    """The reports of a bug-report file: each starts with "date/time" at the start of the file or
    of a line and is followed by CR LF CR LF (checked); returned without that separator."""
    starts = [m.start() for m in re.finditer(rb"(?:^|(?<=\r\n))date/time", content)]
    if not starts or starts[0] != 0:
        raise AssertionError(f"not a bug-report file: {content[:80]!r}")
    reports = []
    for begin, end in zip(starts, starts[1:] + [len(content)]):
        if not content[begin:end].endswith(b"\r\n\r\n"):
            raise AssertionError(f"report without separator: {content[begin:end][-80:]!r}")
        reports.append(content[begin:end - 4])
    return reports


def with_count(report, count):
    """The report with the "count" header line the file writer puts after "callstack crc"."""
    line = re.search(rb"^callstack crc *: [^\r]*\r\n", report, re.M)
    return report[:line.end()] + b"count".ljust(18) + b": %d\r\n" % count + report[line.end():]


def send_args(*extra):
    return ["--report", win_path(os.path.join(OPTIONS.work, "report.txt")),
            "--smtp-wait-ms", str(WAIT_MS), "--dns-wait-ms", str(WAIT_MS),
            "--online-host", "127.0.0.1", *extra]


def full_attachments():
    return ["--bool", "AttachBugRep=1", "--bool", "AttachBugRepFile=1",
            "--text", "BugRepFile=" + win_path(Data.report_file),
            "--text", "BugRepSendAs=report.txt", "--text", "BugRepZip=",
            "--screenshot", "64x48", "--text", "ScrShotSendAs=screen.png", "--text", "ScrShotZip=",
            "--attach", win_path(Data.big) + "|big.bin||Big",
            "--attach", win_path(Data.empty) + "|empty.bin||Empty",
            "--attach", win_path(os.path.join(OPTIONS.work, "missing.bin")) + "|missing.bin||M",
            "--attach", win_path(Data.log1) + "|first.log|Logs.ZIP|L1",
            "--attach", win_path(Data.log2) + "|second.log|logs.zip|L2"]


def client_mode(port, *extra):
    return send_args("--bool", "MailAsSmtpClient=1", "--text", "SmtpServer=127.0.0.1",
                     "--int", f"SmtpPort={port}", *extra)


# --- Cases -----------------------------------------------------------------------------------


class MailCase(unittest.TestCase):
    maxDiff = None

    def parse(self, content):
        return email.message_from_bytes(content, policy=email.policy.default)


class Servers(MailCase):
    def test_client_mode_mail_read_back_by_the_email_parser(self):
        with MailServer() as server:
            report = probe(*client_mode(server.port, "--text", f"SmtpAccount={ACCOUNT}",
                                        "--text", f"SmtpPassword={PASSWORD}",
                                        "--text", "MailAddr=Dev Team <dev@example.test>, ops@example.test",
                                        "--text", "MailFrom=Reporter <reporter@example.test>",
                                        *full_attachments()))
        self.assertTrue(report["sent"], report)
        self.assertEqual(report["route"], "smtp-client")
        self.assertTrue(report["marked"])
        self.assertEqual(server.store.logins, [("LOGIN", ACCOUNT.encode(), PASSWORD.encode())])
        self.assertEqual(len(server.messages), 1)
        mail_from, rcpt, content = server.messages[0]
        self.assertEqual(mail_from, "reporter@example.test")
        self.assertEqual(rcpt, ["dev@example.test", "ops@example.test"])
        message = self.parse(content)
        self.assertEqual(str(message["To"]), "Dev Team <dev@example.test>, ops@example.test")
        self.assertEqual(str(message["From"]), "Reporter <reporter@example.test>")
        subject = "Fehlerbericht \u00fcber " + REPORT_MESSAGE + " \u20ac (Gr\u00fc\u00dfe)"
        self.assertEqual(str(message["Subject"]), subject)
        raw_subject = re.search(rb"^Subject: (.*)\r$", content, re.M).group(1)
        self.assertEqual(raw_subject, b"=?UTF-8?B?" + base64.b64encode(subject.encode()) + b"?=")
        sent_at = email.utils.parsedate_to_datetime(str(message["Date"]))
        self.assertLess(abs(time.time() - sent_at.timestamp()), 600)
        self.assertRegex(str(message["Message-ID"]), r"^<[0-9A-F]{16}@Brevanta>$")
        parts = list(message.iter_parts())
        text = parts[0]
        self.assertEqual(text.get_content_type(), "text/plain")
        body = text.get_payload(decode=True).decode("latin-1")
        self.assertEqual(body, "Hello,\r\n.\r\n.NET 8 was running.\r\nMessage: " + REPORT_MESSAGE
                         + "\r\n..\r\nBye")  # the CR LF before a boundary belongs to it
        files = {p.get_filename(): p for p in parts[1:]}
        self.assertEqual(list(files), ["report.txt", "screen.png", "big.bin", "Logs.ZIP"])
        # The report appended with the bug-report file writer: a file of the earlier report and
        # this one.
        self.assertEqual(bug_reports(files["report.txt"].get_payload(decode=True)),
                         [Data.earlier, Data.report])
        # Copied for the mail, so deleted after the successful send (DelBugRepFile).
        self.assertFalse(os.path.exists(Data.report_file))
        with open(Data.big, "rb") as f:
            self.assertEqual(files["big.bin"].get_payload(decode=True), f.read())
        for name, part in files.items():
            with self.subTest(part=name):
                expected = "image/png" if name.endswith(".png") else "application/octet-stream"
                self.assertEqual(part.get_content_type(), expected)
                self.assertEqual(part.get_content_disposition(), "attachment")
        from PIL import Image
        shot = Image.open(io.BytesIO(files["screen.png"].get_payload(decode=True)))
        self.assertEqual(shot.size, (64, 48))
        archive = zipfile.ZipFile(io.BytesIO(files["Logs.ZIP"].get_payload(decode=True)))
        with open(Data.log1, "rb") as one, open(Data.log2, "rb") as two:
            self.assertEqual({n: archive.read(n) for n in archive.namelist()},
                             {"first.log": one.read(), "second.log": two.read()})
        # Base64 lines of 76 characters (57 bytes each).
        lines = content.split(b"\r\n")
        with open(Data.big, "rb") as f:
            self.assertIn(base64.b64encode(f.read(57)), lines)
        self.assertEqual(report["title"], "Sending the probe's report")
        # The session's areas (client mode: no lookup); 3 per base64 line of each attachment.
        weights = [3 * -(-len(p.get_payload(decode=True)) // 57) for p in files.values()]
        self.assertEqual(report["areas"], [
            ("Prepare attachments...", 1000), ("Connecting to server...", 100), ("", 100),
            ("", 200), ("Authentication...", 200), ("Sending mail...", 100), ("", 100),
            ("", 100), ("", 100), ("", 100)]
            + [("Sending attachments...", w) for w in weights]
            + [("Finalizing...", 500), ("", 100)])
        self.assertEqual((report["current"], report["position"]), (len(report["areas"]) - 1, 1000))

    def test_exception_object_report_once_and_marked_sent(self):
        # The bug-report file already holds this report. Not saved by the object: the writer
        # replaces the duplicate (its "count" carried on); saved: the report is not appended.
        # Either way the attached file holds the report once; a delivery marks the object sent.
        held = Data.report_text + Data.report + b"\r\n\r\n"
        cases = [(False, True, [Data.earlier, with_count(Data.report, 2)]),
                 (True, True, [Data.earlier, Data.report]),
                 (False, False, None)]  # nothing delivered: not marked
        for i, (saved, deliver, reports) in enumerate(cases):
            with self.subTest(case=i), MailServer(login=False) as server:
                with open(Data.report_file, "wb") as f:
                    f.write(held)
                port = server.port if deliver else free_port()
                report = probe(*client_mode(port, "--exception", *(["--saved"] if saved else []),
                                            "--bool", "AttachBugRep=1",
                                            "--bool", "AttachBugRepFile=1",
                                            "--text", "BugRepFile=" + win_path(Data.report_file),
                                            "--text", "BugRepSendAs=report.txt", "--silent"))
                self.assertEqual(report["sent"], deliver, f"case {i}")
                self.assertEqual(report["sent-flag"], deliver, f"case {i}")
                self.assertEqual(report["saved-flag"], saved, f"case {i}")  # the copy is no save
                self.assertFalse(report["marked"], f"case {i}")  # the object, not the callback
                self.assertEqual(len(server.messages), 1 if deliver else 0, f"case {i}")
                if deliver:
                    parts = list(self.parse(server.messages[0][2]).iter_parts())
                    self.assertEqual(bug_reports(parts[1].get_payload(decode=True)), reports,
                                     f"case {i}")
        if os.path.exists(Data.report_file):
            os.remove(Data.report_file)

    def test_client_mode_with_wrong_password_fails_after_quit(self):
        with MailServer() as server:
            report = probe(*client_mode(server.port, "--text", f"SmtpAccount={ACCOUNT}",
                                        "--text", "SmtpPassword=wrong"))
        self.assertFalse(report["sent"])
        self.assertEqual(server.messages, [])
        self.assertEqual(report["failures"], ["Sending failed: probe"])

    def test_ehlo_refused_helo_accepted_without_login_only(self):
        for i, (account, sent) in enumerate([(None, True), (ACCOUNT, False)]):
            with self.subTest(case=i), MailServer(EhloRefusingSmtp, login=False) as server:
                extra = ["--text", f"SmtpAccount={account}", "--text", f"SmtpPassword={PASSWORD}"] \
                    if account else []
                report = probe(*client_mode(server.port, *extra))
                self.assertEqual(report["sent"], sent, f"case {i}")
                self.assertEqual(len(server.messages), 1 if sent else 0, f"case {i}")

    def test_failed_quit_fails_the_send_though_the_mail_was_accepted(self):
        with MailServer(QuitFailingSmtp, login=False) as server:
            report = probe(*client_mode(server.port))
        self.assertEqual(len(server.messages), 1)
        self.assertFalse(report["sent"])
        self.assertFalse(report["marked"])
        self.assertEqual(report["failures"], ["Sending failed: probe"])

    def test_auth_with_equals_sign_is_login(self):
        ehlo = b"250-scripted\r\n250-AUTH=LOGIN\r\n250 8BITMIME\r\n"
        with TcpServer(scripted_smtp(ehlo)) as server:
            report = probe(*client_mode(server.port, "--text", f"SmtpAccount={ACCOUNT}",
                                        "--text", f"SmtpPassword={PASSWORD}"))
        self.assertTrue(report["sent"], report)
        lines = server.transcript
        at = lines.index(b"AUTH LOGIN")
        self.assertEqual(lines[at + 1:at + 3], [base64.b64encode(ACCOUNT.encode()),
                                                base64.b64encode(PASSWORD.encode())])

    def test_server_mode_two_domains_through_dnsmasq(self):
        with MailServer(login=False) as server, \
                Dnsmasq([("a.test", "127.0.0.1"), ("b.test", "127.0.0.1")]) as dns:
            report = probe(*send_args("--bool", "MailAsSmtpServer=1",
                                      "--text", "MailAddr=alice@a.test, Bob <bob@b.test>",
                                      "--dns", "127.0.0.1", "--dns-port", str(dns.port),
                                      "--server-port", str(server.port)))
        self.assertTrue(report["sent"], report)
        self.assertEqual(report["route"], "smtp-server")
        self.assertEqual(sorted(rcpt for _, rcpt, _ in server.messages),
                         [["alice@a.test"], ["bob@b.test"]])
        # One session per recipient, each mail addressed to its own recipient.
        self.assertEqual(sorted(str(self.parse(content)["To"]) for _, _, content in server.messages),
                         ["Bob <bob@b.test>", "alice@a.test"])
        # A block of areas per session, each starting with its lookup.
        self.assertEqual([a for a in report["areas"] if a[0].startswith("Searching")],
                         [("Searching for mail server...", 500)] * 2)

    def test_server_mode_sent_when_one_domain_has_no_mail_server(self):
        with MailServer(login=False) as server, Dnsmasq([("a.test", "127.0.0.1")]) as dns:
            report = probe(*send_args("--bool", "MailAsSmtpServer=1",
                                      "--text", "MailAddr=nobody@nomx.test, alice@a.test",
                                      "--dns", "127.0.0.1", "--dns-port", str(dns.port),
                                      "--server-port", str(server.port)))
        self.assertTrue(report["sent"], report)
        self.assertEqual([rcpt for _, rcpt, _ in server.messages], [["alice@a.test"]])

    def test_lookup_from_the_root_servers_down(self):
        port = free_udp_port(("127.0.0.2", "127.0.0.3", "127.0.0.4"))

        def root(q):
            return dns_reply(q, authority=[(2, "127.0.0.3")])

        def tld(q):
            return dns_reply(q, authority=[(2, "127.0.0.4")])

        def domain(q):
            _, name, qtype, _ = dns_question(q)
            return dns_reply(q, answers=[(15, "127.0.0.1")] if qtype == 15 else [(2, "127.0.0.4")])

        with MailServer(login=False) as server, DnsServer("127.0.0.2", port, root) as r, \
                DnsServer("127.0.0.3", port, tld) as t, DnsServer("127.0.0.4", port, domain) as d:
            report = probe(*send_args("--bool", "MailAsSmtpServer=1",
                                      "--text", "MailAddr=dev@mail.b.test", "--dns", "-",
                                      "--roots", "127.0.0.2", "--dns-port", str(port),
                                      "--server-port", str(server.port)))
        self.assertTrue(report["sent"], report)
        self.assertEqual(r.queries, [("b.test", 2)])
        self.assertEqual(t.queries, [("b.test", 2)])
        self.assertEqual(d.queries, [("mail.b.test", 15)])
        self.assertEqual([rcpt for _, rcpt, _ in server.messages], [["dev@mail.b.test"]])

    def test_hostile_dns_servers_yield_no_mail_server_within_the_waits(self):
        def valid(q):
            return dns_reply(q, answers=[(15, "127.0.0.1")])

        def loop(q):
            reply = bytearray(valid(q))
            reply[-2:] = b"\xc0" + bytes([len(reply) - 2])  # the host name points at itself
            return bytes(reply)

        cases = {
            "silent": lambda q: None,
            "garbage": lambda q: random.Random(1).randbytes(300),
            "truncated": lambda q: valid(q)[:len(valid(q)) - 5],
            "pointer loop": loop,
            "oversized": lambda q: valid(q) + b"\0" * 600,
            "other identifier": lambda q: b"\x12\x34" + valid(q)[2:],
            "name error": lambda q: dns_reply(q, answers=[(15, "127.0.0.1")], rcode=3),
            "control": valid,
        }
        for name, answer in cases.items():
            port = free_udp_port()
            with self.subTest(case=name), DnsServer("127.0.0.1", port, answer) as dns:
                report = probe("--dns-wait-ms", str(WAIT_MS), "--dns", "127.0.0.1",
                               "--dns-port", str(port), "--mx", "x@a.test")
                self.assertEqual(report["mx"], "127.0.0.1" if name == "control" else "", name)
                self.assertEqual(dns.queries, [("a.test", 15)], name)

    def test_system_dns_servers_are_those_of_the_host(self):
        # Wine's GetNetworkParams reports the host's resolver configuration.
        with open("/etc/resolv.conf") as f:
            expected = [w[1] for w in (line.split() for line in f)
                        if len(w) >= 2 and w[0] == "nameserver" and re.fullmatch(r"[\d.]+", w[1])]
        done = subprocess.run([OPTIONS.wine_run, OPTIONS.probe, "--dns-servers", "-"],
                              capture_output=True, timeout=120)
        servers = [line.split()[1] for line in done.stdout.decode().splitlines()
                   if line.startswith("dns-server ")]
        self.assertEqual(servers, list(dict.fromkeys(expected)))

    def test_hostile_smtp_servers_fail_within_the_waits(self):
        for kind in ["silent", "garbage", "huge-line", "endless-reply", "trickle", "closes"]:
            with self.subTest(case=kind), TcpServer(hostile(kind)) as server:
                report = probe(*client_mode(server.port))
                self.assertFalse(report["sent"], kind)
                self.assertEqual(report["failures"], ["Sending failed: probe"], kind)
                # One reply wait, plus what Wine needs to start and end the program.
                self.assertLess(report["elapsed"], WAIT_MS / 1000 * 2 + 3, kind)

    def test_offline_machine_tries_no_smtp(self):
        with MailServer(login=False) as server:
            report = probe(*client_mode(server.port, "--online-host", "240.0.0.1", "--silent"))
        self.assertFalse(report["sent"])
        self.assertEqual(server.messages, [])
        self.assertEqual(report["failures"], [])  # silent: no message

    def test_background_send_delivers_and_marks(self):
        # The real progress window, owned by the send's own thread, in one of the two runs.
        for i, extra in enumerate([[], ["--real-progress", "--bool", "AutoSendBox=1"]]):
            with self.subTest(case=i), MailServer(login=False) as server:
                report = probe(*client_mode(server.port, "--background", *extra))
                self.assertTrue(report["background"], f"case {i}")
                self.assertTrue(report["sent"], f"case {i}")
                self.assertEqual(len(server.messages), 1, f"case {i}")

    def mapi_probe(self, *args, result=0):
        folder = os.path.join(OPTIONS.work, "mapi")
        os.makedirs(folder, exist_ok=True)
        exe = shutil.copy(OPTIONS.probe, folder)
        shutil.copy(OPTIONS.mapi, os.path.join(folder, "mapi32.dll"))
        record = os.path.join(folder, "record.txt")
        if os.path.exists(record):
            os.remove(record)
        report = probe(*args, exe=exe, dll_override="mapi32=n",
                       env={"QV_MAPI_RECORD": win_path(record),
                                            "QV_MAPI_RESULT": str(result)})
        lines = open(record, encoding="cp1252").read().splitlines() if os.path.exists(record) else []
        return report, lines

    def test_mapi_after_a_failed_smtp_route(self):
        report, lines = self.mapi_probe(
            *client_mode(free_port(), "--bool", "MailViaMapi=1",
                         "--text", "MailAddr=Dev Team <dev@example.test>,ops@example.test",
                         "--attach", win_path(Data.log1) + "|first.log||L1"))
        self.assertTrue(report["sent"], report)
        self.assertEqual(report["route"], "mapi")
        self.assertEqual(lines[0], "flags 9")  # MAPI_LOGON_UI | MAPI_DIALOG
        self.assertIn("recipient 1 Dev Team|SMTP:dev@example.test", lines)
        self.assertIn("recipient 1 ops@example.test|SMTP:ops@example.test", lines)
        self.assertIn("subject Fehlerbericht \u00fcber " + REPORT_MESSAGE + " \u20ac (Gr\u00fc\u00dfe)",
                      lines)
        self.assertIn("note Hello,\\r\\n.\\r\\n.NET 8 was running.\\r\\nMessage: " + REPORT_MESSAGE
                      + "\\r\\n..\\r\\nBye", lines)
        self.assertIn("file -1 " + win_path(Data.log1).replace("\\", "\\\\") + "|first.log", lines)

    def test_mapi_runs_a_paused_main_thread_and_marks_the_object(self):
        # The probe's main thread is paused as the reporter pauses it and does not answer before
        # the send; the test mapi32.dll asks it for an answer while the mail client is open.
        report, lines = self.mapi_probe(*send_args("--bool", "MailViaMapi=1", "--silent",
                                                   "--exception", "--paused-main"))
        self.assertTrue(report["sent"], report)
        self.assertEqual(report["route"], "mapi")
        self.assertFalse(report["main-answered-before"])
        self.assertIn("main-thread 1", lines)
        self.assertTrue(report["main-paused-after"])
        self.assertTrue(report["sent-flag"])

    def test_mapi_silent_with_recipients_shows_no_dialog(self):
        report, lines = self.mapi_probe(*send_args("--bool", "MailViaMapi=1", "--silent"))
        self.assertTrue(report["sent"])
        self.assertEqual(lines[0], "flags 0")


class System(MailCase):
    def link_probe(self, *args, mapi_result=None, no_mapi=False):
        record = os.path.join(OPTIONS.work, "link.txt")
        if os.path.exists(record):
            os.remove(record)
        args = [*args, "--link-handler", win_path(record)]
        if mapi_result is None:
            # Wine's own mapi32 hands the mail to the shell; "mapi32=" makes it missing.
            report = probe(*args, dll_override="mapi32=" if no_mapi else None)
        else:
            report, _ = Servers.mapi_probe(self, *args, result=mapi_result)
        # The mail program is started, not waited for.
        wait_for(lambda: os.path.exists(record), 0 if report.get("aborted") else 20)
        text = open(record, "rb").read() if os.path.exists(record) else None
        return report, text

    @staticmethod
    def escaped(text):
        return "".join(f"%{ord(c):02X}" if c in '\n\r "#%+<>?' else c for c in text)

    def test_mail_link_carries_the_whole_report(self):
        report, line = self.link_probe(*send_args("--bool", "MailViaMailto=1"))
        self.assertTrue(report["sent"], report)
        self.assertEqual(report["route"], "mail-link")
        self.assertEqual(report["areas"], [])  # no progress window
        subject = "Fehlerbericht \u00fcber " + REPORT_MESSAGE + " \u20ac (Gr\u00fc\u00dfe)"
        link = ("mailto:developer@example.test?subject=" + self.escaped(subject) + "&body="
                + self.escaped(Data.report.decode("cp1252")))
        self.assertIsNotNone(line)
        self.assertTrue(line.decode("cp1252").rstrip("\n").endswith(" " + link), line[-300:])
        self.assertIn(b"&%20more", line)  # the ampersand stays

    def test_mail_link_cut_without_splitting_an_escape(self):
        long_report = os.path.join(OPTIONS.work, "long-report.txt")
        for i, filler in enumerate([b"a", b"ab", b"abc"]):
            with open(long_report, "wb") as f:
                f.write(filler + b" " * 20000)
            with self.subTest(case=i):
                args = send_args("--bool", "MailViaMailto=1")
                args[1] = win_path(long_report)
                report, line = self.link_probe(*args)
                self.assertTrue(report["sent"])
                line = line.rstrip(b"\n")
                self.assertLessEqual(len(line), 32766)
                self.assertGreaterEqual(len(line), 32764)
                # The line ends with a whole escape: no "%" among its last two characters.
                self.assertEqual(line[-3:], b"%20", f"case {i}")

    def test_mapi_abort_ends_without_link_or_message(self):
        report, line = self.link_probe(*send_args("--bool", "MailViaMapi=1",
                                                  "--bool", "MailViaMailto=1"), mapi_result=1)
        self.assertFalse(report["sent"])
        self.assertTrue(report["aborted"])
        self.assertEqual(report["failures"], [])
        self.assertIsNone(line)

    def test_missing_mapi_falls_back_to_the_link(self):
        report, line = self.link_probe(*send_args("--bool", "MailViaMapi=1",
                                                  "--bool", "MailViaMailto=1"), no_mapi=True)
        self.assertTrue(report["sent"])
        self.assertEqual(report["route"], "mail-link")
        self.assertIsNotNone(line)


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    parser.add_argument("--probe", required=True)
    parser.add_argument("--mapi", required=True)
    parser.add_argument("--wine-run", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--group", choices=["servers", "system"], required=True)
    OPTIONS, rest = parser.parse_known_args()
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
