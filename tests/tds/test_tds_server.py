#!/usr/bin/python3
"""The TDS test server's own answers, spoken to with a minimal client of the
protocol: the login checks, errors for what it does not understand, the fault
switches that the station tests do not reach, and the instance lookup."""

import os
import socket
import sqlite3
import struct
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(HERE, "tds_server.py")
PASSWORD = "pw-" + os.urandom(8).hex()


def packet(kind, payload):
    return struct.pack(">BBHHBB", kind, 1, len(payload) + 8, 0, 1, 0) + payload


def login7(user, password, database):
    def enc(text):
        return text.encode("utf-16-le")

    def scramble(text):
        return bytes((((b << 4) & 0xF0) | (b >> 4)) ^ 0xA5 for b in enc(text))

    fields = [enc("host"), enc(user), scramble(password), enc("test"), enc("server"), b"", enc("lib"), b"",
              enc(database)]
    offset = 94
    table = b""
    data = b""
    for f in fields:
        table += struct.pack("<HH", offset + len(data), len(f) // 2)
        data += f
    table += b"\x00" * 6 + struct.pack("<HHHHHHI", offset + len(data), 0, offset + len(data), 0,
                                       offset + len(data), 0, 0)
    head = struct.pack("<IIIIII", 94 + len(data), 0x74000004, 4096, 0, 0, 0) + bytes(4) + struct.pack("<ii", 0, 0)
    return struct.pack("<I", 94 + len(data)) + head[4:] + table + data


def batch(sql):
    headers = struct.pack("<IIHQI", 22, 18, 2, 0, 1)
    return headers + sql.encode("utf-16-le")


COLLATION = bytes([0x09, 0x04, 0xD0, 0x00, 0x34])


def b_varchar(text):
    return bytes([len(text)]) + text.encode("utf-16-le")


def p_int(name, value, output=False):
    data = b"\x00" if value is None else b"\x04" + struct.pack("<i", value)
    return b_varchar(name) + bytes([1 if output else 0, 0x26, 4]) + data


def p_nvarchar(name, text):
    data = text.encode("utf-16-le")
    return b_varchar(name) + b"\x00\xe7" + struct.pack("<H", 8000) + COLLATION + struct.pack("<H", len(data)) + data


def rpc(proc_id, *params):
    headers = struct.pack("<IIHQI", 22, 18, 2, 0, 1)
    return headers + struct.pack("<HHH", 0xFFFF, proc_id, 0) + b"".join(params)


class Client:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=20)

    def send(self, kind, payload):
        self.sock.sendall(packet(kind, payload))

    def reply(self):
        data = b""
        while True:
            head = self.recv(8)
            if not head:
                return None
            length = struct.unpack(">H", head[2:4])[0]
            data += self.recv(length - 8)
            if head[1] & 1:
                return data

    def recv(self, n):
        out = b""
        while len(out) < n:
            chunk = self.sock.recv(n - len(out))
            if not chunk:
                return out
            out += chunk
        return out

    def login(self, user="maratona.admin", password=PASSWORD, database="Maratona"):
        self.send(0x12, b"\xff")
        self.reply()
        self.send(0x10, login7(user, password, database))
        return self.reply()

    def close(self):
        self.sock.close()


def errors(reply):
    """The numbers of the ERROR tokens in a reply (found by their fixed layout)."""
    found = []
    i = 0
    while True:
        i = reply.find(b"\xaa", i)
        if i < 0 or i + 9 > len(reply):
            return found
        length = struct.unpack("<H", reply[i + 1:i + 3])[0]
        if i + 3 + length <= len(reply) and length > 8:
            found.append(struct.unpack("<i", reply[i + 3:i + 7])[0])
            i += 3 + length
        else:
            i += 1


class ServerTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.db = os.path.join(self.dir.name, "t.db")
        db = sqlite3.connect(self.db)
        db.execute("CREATE TABLE tbMaratonas_Grupos (grupo_id INTEGER, descrit TEXT, pickup_code TEXT, "
                   "pickup_code_checked DATETIME, validade DATETIME)")
        db.execute("INSERT INTO tbMaratonas_Grupos VALUES (1, 'Alfa', 'G1', NULL, '2100-01-01 00:00:00')")
        db.commit()
        db.close()
        self.log = os.path.join(self.dir.name, "t.log")
        udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        udp.bind(("127.0.0.1", 0))
        self.browser_port = udp.getsockname()[1]
        udp.close()
        self.server = subprocess.Popen(
            ["/usr/bin/python3", SERVER, "--db", self.db, "--log", self.log, "--browser-port",
             str(self.browser_port)], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
            env=dict(os.environ, TDS_SERVER_PASSWORD=PASSWORD))
        line = self.server.stdout.readline().split()
        self.assertEqual(line[0], "ready")
        self.port = int(line[1])

    def tearDown(self):
        self.server.kill()
        self.server.wait()
        self.server.stdout.close()
        self.server.stdin.close()
        self.dir.cleanup()

    def client(self):
        c = Client(self.port)
        self.addCleanup(c.close)
        return c

    def command(self, line):
        self.server.stdin.write(line + "\n")
        self.server.stdin.flush()
        return self.server.stdout.readline().strip()

    def log_lines(self):
        with open(self.log, encoding="utf-8") as f:
            return f.read().splitlines()

    def test_login_checks_password_and_database(self):
        cases = [(PASSWORD, "Maratona", []), (PASSWORD + "x", "Maratona", [18456]),
                 (PASSWORD, "Outra", [4060, 18456]), ("", "Maratona", [18456])]
        for password, database, want in cases:
            with self.subTest(password=password == PASSWORD, database=database):
                c = self.client()
                reply = c.login(password=password, database=database)
                self.assertEqual(errors(reply), want)
                self.assertEqual(b"\xad" in reply and not want, not want)
        self.assertFalse([l for l in self.log_lines() if PASSWORD in l])

    def test_statement_it_does_not_understand_is_an_error_and_logged(self):
        c = self.client()
        c.login()
        for sql in ("EXEC xp_cmdshell 'dir'", "SELECT TOP 1 * FROM tbMaratonas_Grupos", "SET SHOWPLAN_ALL ON"):
            c.send(0x01, batch(sql))
            self.assertEqual(errors(c.reply()), [102], sql)
        c.send(0x01, batch("SELECT descrit FROM tbMaratonas_Grupos WHERE grupo_id = 1"))
        self.assertEqual(errors(c.reply()), [])
        self.assertEqual(len([l for l in self.log_lines() if " unsupported: " in l]), 3)

    def test_injected_errors_hit_the_next_matching_statement_once(self):
        c = self.client()
        c.login()
        self.assertEqual(self.command("error 4060 UPDATE"), "ok error")
        c.send(0x01, batch("SELECT descrit FROM tbMaratonas_Grupos"))
        self.assertEqual(errors(c.reply()), [])
        c.send(0x01, batch("UPDATE tbMaratonas_Grupos SET pickup_code_checked = GETDATE() WHERE grupo_id = 1"))
        self.assertEqual(errors(c.reply()), [4060])
        c.send(0x01, batch("UPDATE tbMaratonas_Grupos SET pickup_code_checked = GETDATE() WHERE grupo_id = 1"))
        self.assertEqual(errors(c.reply()), [])

    def test_the_login_has_the_stations_rights_only(self):
        c = self.client()
        c.login()
        # (statement, errors): what the least-privilege login may and may not do.
        cases = [
            ("SELECT descrit FROM tbMaratonas_Grupos WHERE grupo_id = 1", []),
            ("UPDATE tbMaratonas_Grupos SET pickup_code_checked = GETDATE() WHERE grupo_id = 1", []),
            ("UPDATE tbMaratonas_Grupos SET descrit = 'B' WHERE grupo_id = 1", [230]),
            ("update tbMaratonas_Grupos set pickup_code_checked = NULL, validade = NULL where grupo_id = 1", [230]),
            ("INSERT INTO tbMaratonas_Grupos (grupo_id) VALUES (2)", [229]),
            ("DELETE FROM tbMaratonas_Grupos WHERE grupo_id = 1", [229]),
        ]
        for sql, want in cases:
            with self.subTest(sql=sql):
                c.send(0x01, batch(sql))
                self.assertEqual(errors(c.reply()), want)
        # A right taken away is refused from then on, naming the column.
        self.assertEqual(self.command("revoke update tbMaratonas_Grupos.pickup_code_checked"), "ok revoke")
        c.send(0x01, batch("UPDATE tbMaratonas_Grupos SET pickup_code_checked = GETDATE() WHERE grupo_id = 1"))
        reply = c.reply()
        self.assertEqual(errors(reply), [230])
        self.assertIn("pickup_code_checked".encode("utf-16-le"), reply)
        self.assertEqual(self.command("revoke select tbConfig"), "ok revoke")
        c.send(0x01, batch("SELECT valor FROM tbConfig"))
        self.assertEqual(errors(c.reply()), [229])
        db = sqlite3.connect(self.db)
        self.assertEqual(db.execute("SELECT descrit, validade FROM tbMaratonas_Grupos").fetchall(),
                         [("Alfa", "2100-01-01 00:00:00")])
        db.close()

    def test_prepared_statements_and_executesql(self):
        c = self.client()
        c.login()
        sql = "SELECT descrit FROM tbMaratonas_Grupos WHERE grupo_id = @P1"
        alfa = "Alfa".encode("utf-16-le")
        c.send(0x03, rpc(11, p_int("@handle", None, True), p_nvarchar("@params", "@P1 int"), p_nvarchar("@stmt", sql),
                         p_int("@options", 1)))
        reply = c.reply()
        self.assertEqual(errors(reply), [])
        self.assertIn(b"\xac", reply)  # the handle comes back
        self.assertNotIn(alfa, reply)  # prepared, not run
        c.send(0x03, rpc(12, p_int("@handle", 1), p_int("@P1", 1)))
        self.assertIn(alfa, c.reply())
        c.send(0x03, rpc(15, p_int("@handle", 1)))
        self.assertEqual(errors(c.reply()), [])
        c.send(0x03, rpc(12, p_int("@handle", 1), p_int("@P1", 1)))
        self.assertEqual(errors(c.reply()), [8179])
        c.send(0x03, rpc(10, p_nvarchar("@stmt", sql), p_nvarchar("@params", "@P1 int"), p_int("@P1", 1)))
        self.assertIn(alfa, c.reply())
        c.send(0x03, rpc(13, p_int("@handle", None, True), p_nvarchar("@params", "@P1 int"),
                         p_nvarchar("@stmt", sql), p_int("@P1", 2)))
        reply = c.reply()
        self.assertEqual(errors(reply), [])
        self.assertNotIn(alfa, reply)  # no group 2
        self.assertFalse([l for l in self.log_lines() if " unsupported: " in l])

    def test_close_after_packets(self):
        c = self.client()
        c.login()
        self.assertEqual(self.command("close_after 4"), "ok close_after")
        c.send(0x01, batch("SELECT descrit FROM tbMaratonas_Grupos"))
        self.assertIsNotNone(c.reply())  # the third packet of the connection
        c.send(0x01, batch("SELECT descrit FROM tbMaratonas_Grupos"))
        self.assertIsNone(c.reply())  # the fourth closes it

    def test_stall_after_login_answers_the_login_and_nothing_after(self):
        self.assertEqual(self.command("stall_after_login 1"), "ok stall_after_login")
        c = self.client()
        reply = c.login()
        self.assertIn(b"\xad", reply)  # LOGINACK
        c.send(0x01, batch("SELECT descrit FROM tbMaratonas_Grupos"))
        self.assertIn("stalling after login (switch)", "\n".join(self.log_lines()))
        stats = self.command("stats")
        self.assertIn('"logins": 1', stats)
        self.assertNotIn('"requests"', stats)

    def test_attention_is_acknowledged(self):
        c = self.client()
        c.login()
        c.send(0x06, b"")
        reply = c.reply()
        self.assertEqual(reply[0], 0xFD)
        self.assertTrue(struct.unpack("<H", reply[1:3])[0] & 0x20)

    def test_instance_lookup_answers_for_its_instance(self):
        udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        udp.settimeout(20)
        udp.sendto(b"\x04Vekta\x00", ("127.0.0.1", self.browser_port))
        answer, _ = udp.recvfrom(4096)
        udp.close()
        self.assertEqual(answer[0], 5)
        self.assertIn(f";InstanceName;Vekta;".encode(), answer)
        self.assertIn(f";tcp;{self.port};;".encode(), answer)


if __name__ == "__main__":
    unittest.main()
