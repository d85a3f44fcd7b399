#!/usr/bin/python3
"""A small TDS 7.4 server over a SQLite file, for the station's tests and
benchmarks. It speaks what the FreeTDS ODBC driver sends for the station and
answers anything else with an error token, so a new statement shape fails a
test instead of passing silently.

Start:  tds_server.py --db FILE --log FILE [--port N] [--browser-port N] [--rights pickup|all]
The login has the rights of the station's least-privilege login (--rights
pickup, the default; docs/INSTALL.md creates it on SQL Server): SELECT on the
pickup tables and tbConfig, UPDATE of pickup_code_checked and pickup_token
only. Anything else is refused with SQL Server's own errors 229 and 230.
--rights all lets the login do anything, as the tables' owner could.
The password is read from the environment variable named by --password-env
(never from the command line, where every user could read it).
It prints "ready PORT" once it listens. Commands on standard input, one a line,
each answered by one line on standard output:
  latency MS          delay every packet received and sent by MS milliseconds
  close_after N       close each connection after N more packets from it (0: off)
  stall_after_login 0|1
  trickle 0|1         connections opened from now on get their answers one byte a second
  error NUMBER [TEXT] the next statement (whose SQL holds TEXT, when given)
                      is answered with that SQL Server error
  stamp_barrier N     hold each stamping UPDATE until N sessions hold one
  lose_answer TEXT    the next statement (or transaction commit, TEXT "COMMIT")
                      whose SQL holds TEXT is carried out, then the connection
                      is reset before its answer is sent
  exit_after TEXT     the same, but the whole server process ends instead
  other_desk_first TEXT
                      the next stamp whose SQL holds TEXT is beaten by another
                      desk: the row is stamped as that desk would (its token
                      parameter NULL), then this connection is reset before
                      its own statement runs
  revoke RIGHT        takes one right from the login, e.g. "update
                      tbMaratonas_Inscricoes.pickup_token" or "select tbConfig"
  stats               one JSON line of counters
  reset_stats
  quit
"""

import argparse
import datetime
import json
import os
import re
import socket
import sqlite3
import struct
import sys
import threading
import time

# ---------------------------------------------------------------- constants

PKT_BATCH, PKT_RPC, PKT_REPLY, PKT_ATTENTION, PKT_TM, PKT_LOGIN7, PKT_PRELOGIN = 1, 3, 4, 6, 14, 16, 18

TOK_COLMETADATA, TOK_ROW, TOK_ERROR, TOK_INFO, TOK_LOGINACK = 0x81, 0xD1, 0xAA, 0xAB, 0xAD
TOK_ENVCHANGE, TOK_DONE, TOK_DONEPROC, TOK_DONEINPROC = 0xE3, 0xFD, 0xFE, 0xFF
TOK_RETURNSTATUS, TOK_RETURNVALUE = 0x79, 0xAC

DONE_MORE, DONE_ERROR, DONE_COUNT, DONE_ATTN = 0x01, 0x02, 0x10, 0x20

# Server type codes
T_INTN, T_BITN, T_FLTN, T_DATETIMN, T_DATEN = 0x26, 0x68, 0x6D, 0x6F, 0x28
T_NVARCHAR, T_BIGVARCHAR, T_NCHAR, T_BIGCHAR = 0xE7, 0xA7, 0xEF, 0xAF
T_BIGVARBINARY, T_BIGBINARY = 0xA5, 0xAD
T_INT1, T_INT2, T_INT4, T_INT8, T_BIT, T_FLT4, T_FLT8, T_DATETIME = 0x30, 0x34, 0x38, 0x7F, 0x32, 0x3B, 0x3E, 0x3D
T_DATETIME4, T_DATETIMN2 = 0x3A, 0x2A
T_TIMEN, T_DTOFFSETN, T_DECIMALN, T_NUMERICN, T_MONEYN, T_GUID = 0x29, 0x2B, 0x6A, 0x6C, 0x6E, 0x24
T_NTEXT, T_TEXT = 0x63, 0x23

COLLATION = bytes([0x09, 0x04, 0xD0, 0x00, 0x34])  # SQL_Latin1_General_CP1_CI_AS

PROC_NAMES = {1: "sp_cursor", 2: "sp_cursoropen", 3: "sp_cursorprepare", 4: "sp_cursorexecute",
              5: "sp_cursorprepexec", 6: "sp_cursorunprepare", 7: "sp_cursorfetch", 8: "sp_cursoroption",
              9: "sp_cursorclose", 10: "sp_executesql", 11: "sp_prepare", 12: "sp_execute",
              13: "sp_prepexec", 14: "sp_prepexecrpc", 15: "sp_unprepare"}

SERVER_NAME = "VEKTA-TEST"

# SQL Server's own numbers, classes and texts for the errors the station meets.
ERRORS = {
    1205: (13, 51, "Transaction (Process ID {spid}) was deadlocked on lock resources with another process "
                   "and has been chosen as the deadlock victim. Rerun the transaction."),
    4060: (11, 1, "Cannot open database \"{db}\" requested by the login. The login failed."),
    18456: (14, 1, "Login failed for user '{user}'."),
    10054: (20, 0, "A transport-level error has occurred when sending the request to the server. "
                   "(provider: TCP Provider, error: 0 - An existing connection was forcibly closed by the "
                   "remote host.)"),
    102: (15, 1, "Incorrect syntax near '{near}'."),
    208: (16, 1, "Invalid object name '{near}'."),
    207: (16, 1, "Invalid column name '{near}'."),
    3902: (16, 1, "The COMMIT TRANSACTION request has no corresponding BEGIN TRANSACTION."),
    3903: (16, 1, "The ROLLBACK TRANSACTION request has no corresponding BEGIN TRANSACTION."),
    8179: (16, 2, "Could not find prepared statement with handle {near}."),
    2812: (16, 62, "Could not find stored procedure '{near}'."),
    8152: (16, 30, "String or binary data would be truncated."),
    229: (14, 5, "The {right} permission was denied on the object '{near}', database '{db}', schema 'dbo'."),
    230: (14, 1, "The {right} permission was denied on the column '{column}' of the object '{near}', "
                 "database '{db}', schema 'dbo'."),
    50000: (16, 1, "{text}"),
}

# What the station's login may do (docs/INSTALL.md grants the same on SQL
# Server): read the tables of a pickup and the event's settings, and write
# the two columns of a stamp. Table and column names as SQL Server compares
# them, without case.
PICKUP_SELECT = {"tbmaratonas_inscricoes", "tbmaratonas_grupos", "tbmaratonas_provas",
                 "tbmaratonas_provas_tipos", "tbconfig"}
PICKUP_UPDATE = {"tbmaratonas_inscricoes": {"pickup_code_checked", "pickup_token"},
                 "tbmaratonas_grupos": {"pickup_code_checked", "pickup_token"}}


class Rights:
    """The login's rights; None for a right means anything goes."""

    def __init__(self, kind):
        self.lock = threading.Lock()
        if kind == "all":
            self.select = self.update = None
        else:
            self.select = set(PICKUP_SELECT)
            self.update = {t: set(c) for t, c in PICKUP_UPDATE.items()}

    def revoke(self, right, target):
        table, _, column = target.lower().partition(".")
        with self.lock:
            if right == "select" and self.select is not None and not column:
                self.select.discard(table)
                return True
            if right == "update" and self.update is not None:
                if column:
                    self.update.get(table, set()).discard(column)
                else:
                    self.update.pop(table, None)
                return True
        return False

    def check(self, sql, tables):
        """Raises Refused (229/230) when the statement needs a right the
        login lacks: SELECT on every table it reads, UPDATE of every column an
        UPDATE sets, and no INSERT or DELETE at all."""
        word = sql.lstrip().split(None, 1)[0].upper()
        named = [t for t in re.findall(r"[A-Za-z_][A-Za-z0-9_]*", sql) if t.lower() in tables]
        with self.lock:
            select, update = self.select, self.update
            if word in ("INSERT", "DELETE"):
                target = re.match(r"\s*(?:INSERT\s+INTO|DELETE\s+FROM|INSERT|DELETE)\s+(?:dbo\.)?(\w+)", sql, re.I)
                name = target.group(1) if target else (named[0] if named else "?")
                if update is not None:
                    raise Refused(229, right=word, near=name)
                return
            written = None
            if word == "UPDATE":
                m = re.match(r"\s*UPDATE\s+(?:dbo\.)?(\w+)\s+SET\s+(.*?)(?:\s+WHERE\s+|$)", sql, re.I | re.S)
                if m:
                    written = m.group(1)
                    if update is not None:
                        allowed = update.get(written.lower())
                        if allowed is None:
                            raise Refused(229, right="UPDATE", near=written)
                        for column in re.findall(r"(\w+)\s*=", m.group(2)):
                            if column.lower() not in allowed:
                                raise Refused(230, right="UPDATE", column=column, near=written)
            if select is not None:
                # An UPDATE reads its own table through its WHERE: SQL Server
                # asks for SELECT there too.
                for name in named:
                    if name.lower() not in select:
                        raise Refused(229, right="SELECT", near=name)


EPOCH_1900 = datetime.datetime(1900, 1, 1)
DATE_EPOCH = datetime.date(1, 1, 1)


class Disconnect(Exception):
    pass


class Refused(Exception):
    """A statement answered with an error token instead of a result."""

    def __init__(self, number, **fmt):
        super().__init__(number)
        self.number = number
        self.fmt = fmt


# ---------------------------------------------------------------- shared state


class Switches:
    def __init__(self):
        self.lock = threading.Condition()
        self.latency = 0.0
        self.close_after = 0
        self.stall_after_login = False
        self.trickle = False
        self.pending_errors = []  # (number, text or None)
        self.pending_losses = []  # (text, whether the whole server ends)
        self.pending_beaten = []  # texts
        self.barrier = 0
        self.barrier_waiting = 0
        self.barrier_generation = 0
        self.barrier_releases = []
        self.stats = {}

    def count(self, key, n=1):
        with self.lock:
            self.stats[key] = self.stats.get(key, 0) + n

    def take_loss(self, sql):
        with self.lock:
            for i, (text, ends) in enumerate(self.pending_losses):
                if sql is not None and text.lower() in sql.lower():
                    del self.pending_losses[i]
                    return (ends,)
        return None

    def take_beaten(self, sql):
        with self.lock:
            for i, text in enumerate(self.pending_beaten):
                if sql is not None and text.lower() in sql.lower():
                    del self.pending_beaten[i]
                    return True
        return False

    def take_error(self, sql):
        with self.lock:
            for i, (number, text) in enumerate(self.pending_errors):
                if text is None or (sql is not None and text.lower() in sql.lower()):
                    del self.pending_errors[i]
                    return number
        return None


class Log:
    def __init__(self, path):
        self.lock = threading.Lock()
        self.file = open(path, "a", encoding="utf-8")

    def write(self, session, text):
        line = "%s s%d %s\n" % (time.strftime("%H:%M:%S"), session, text.replace("\n", " "))
        with self.lock:
            self.file.write(line)
            self.file.flush()


# ---------------------------------------------------------------- byte helpers


def us_varchar(text):
    data = text.encode("utf-16-le")
    return struct.pack("<H", len(data) // 2) + data


def b_varchar(text):
    data = text.encode("utf-16-le")
    return struct.pack("<B", len(data) // 2) + data


class Reader:
    def __init__(self, data, pos=0):
        self.data = data
        self.pos = pos

    def take(self, n):
        if self.pos + n > len(self.data):
            raise ValueError("message ends early")
        part = self.data[self.pos:self.pos + n]
        self.pos += n
        return part

    def u8(self):
        return self.take(1)[0]

    def u16(self):
        return struct.unpack("<H", self.take(2))[0]

    def u32(self):
        return struct.unpack("<I", self.take(4))[0]

    def b_varchar(self):
        n = self.u8()
        return self.take(2 * n).decode("utf-16-le")

    def us_varchar(self):
        n = self.u16()
        return self.take(2 * n).decode("utf-16-le")

    def at_end(self):
        return self.pos >= len(self.data)


def skip_all_headers(r):
    """Reads ALL_HEADERS; returns the transaction descriptor it carries."""
    total = r.u32()
    end = r.pos - 4 + total
    descriptor = None
    while r.pos < end:
        length = r.u32()
        kind = r.u16()
        body = r.take(length - 6)
        if kind == 2:
            descriptor = body[:8]
    r.pos = end
    return descriptor


# ---------------------------------------------------------------- values


def parse_stored_datetime(text):
    for fmt in ("%Y-%m-%d %H:%M:%S.%f", "%Y-%m-%d %H:%M:%S", "%Y-%m-%dT%H:%M:%S", "%Y-%m-%d"):
        try:
            return datetime.datetime.strptime(text, fmt)
        except ValueError:
            pass
    raise ValueError("not a date: %r" % text)


def stored_datetime(dt):
    return dt.strftime("%Y-%m-%d %H:%M:%S.") + "%03d" % (dt.microsecond // 1000)


def read_type_info(r):
    t = r.u8()
    info = {"type": t}
    if t in (T_INTN, T_BITN, T_FLTN, T_DATETIMN, T_MONEYN, T_GUID):
        info["size"] = r.u8()
    elif t in (T_NVARCHAR, T_BIGVARCHAR, T_NCHAR, T_BIGCHAR):
        info["size"] = r.u16()
        info["collation"] = r.take(5)
    elif t in (T_BIGVARBINARY, T_BIGBINARY):
        info["size"] = r.u16()
    elif t in (T_NTEXT, T_TEXT):
        info["size"] = r.u32()
        info["collation"] = r.take(5)
    elif t in (T_TIMEN, T_DATETIMN2, T_DTOFFSETN):
        info["scale"] = r.u8()
    elif t in (T_DECIMALN, T_NUMERICN):
        info["size"] = r.u8()
        info["precision"] = r.u8()
        info["scale"] = r.u8()
    elif t in (T_INT1, T_INT2, T_INT4, T_INT8, T_BIT, T_FLT4, T_FLT8, T_DATETIME, T_DATETIME4, T_DATEN):
        pass
    else:
        raise ValueError("parameter type 0x%02X not understood" % t)
    return info


def type_name(info):
    t = info["type"]
    names = {T_INTN: {1: "tinyint", 2: "smallint", 4: "int", 8: "bigint"}.get(info.get("size"), "intn"),
             T_BITN: "bit", T_FLTN: "float", T_DATETIMN: "datetime", T_DATEN: "date", T_NVARCHAR: "nvarchar",
             T_BIGVARCHAR: "varchar", T_NCHAR: "nchar", T_BIGCHAR: "char", T_BIGVARBINARY: "varbinary",
             T_BIGBINARY: "binary", T_INT1: "tinyint", T_INT2: "smallint", T_INT4: "int", T_INT8: "bigint",
             T_BIT: "bit", T_FLT4: "real", T_FLT8: "float", T_DATETIME: "datetime", T_DATETIMN2: "datetime2",
             T_DECIMALN: "decimal", T_NUMERICN: "numeric", T_TIMEN: "time", T_MONEYN: "money",
             T_NTEXT: "ntext", T_TEXT: "text"}
    name = names.get(t, "0x%02X" % t)
    if t in (T_NVARCHAR, T_BIGVARCHAR, T_NCHAR, T_BIGCHAR, T_BIGVARBINARY, T_BIGBINARY):
        size = info["size"]
        if size == 0xFFFF:
            name += "(max)"
        else:
            name += "(%d)" % (size // 2 if t in (T_NVARCHAR, T_NCHAR) else size)
    return name


def read_plp(r):
    total = struct.unpack("<Q", r.take(8))[0]
    if total == 0xFFFFFFFFFFFFFFFF:
        return None
    parts = []
    while True:
        n = r.u32()
        if n == 0:
            break
        parts.append(r.take(n))
    return b"".join(parts)


def days_to_date(days):
    return DATE_EPOCH + datetime.timedelta(days=days)


def read_value(r, info):
    t = info["type"]
    fixed = {T_INT1: 1, T_INT2: 2, T_INT4: 4, T_INT8: 8, T_BIT: 1, T_FLT4: 4, T_FLT8: 8, T_DATETIME: 8,
             T_DATETIME4: 4}
    if t in fixed:
        raw = r.take(fixed[t])
    elif t in (T_NTEXT, T_TEXT):
        n = r.u32()
        if n == 0xFFFFFFFF:
            return None
        raw = r.take(n)
        return raw.decode("utf-16-le") if t == T_NTEXT else raw.decode("cp1252")
    elif t in (T_NVARCHAR, T_BIGVARCHAR, T_NCHAR, T_BIGCHAR, T_BIGVARBINARY, T_BIGBINARY):
        if info["size"] == 0xFFFF:
            raw = read_plp(r)
        else:
            n = r.u16()
            raw = None if n == 0xFFFF else r.take(n)
        if raw is None:
            return None
        if t in (T_NVARCHAR, T_NCHAR):
            return raw.decode("utf-16-le")
        if t in (T_BIGVARCHAR, T_BIGCHAR):
            return raw.decode("cp1252")
        return bytes(raw)
    else:
        n = r.u8()
        if n == 0:
            return None
        raw = r.take(n)
    if t in (T_INTN, T_INT1, T_INT2, T_INT4, T_INT8, T_BIT, T_BITN):
        return int.from_bytes(raw, "little", signed=len(raw) > 1)
    if t in (T_FLTN, T_FLT8, T_FLT4):
        return struct.unpack("<d" if len(raw) == 8 else "<f", raw)[0]
    if t in (T_DATETIMN, T_DATETIME, T_DATETIME4):
        if len(raw) == 8:
            days, ticks = struct.unpack("<iI", raw)
            dt = EPOCH_1900 + datetime.timedelta(days=days, milliseconds=round(ticks * 10 / 3))
        else:
            days, minutes = struct.unpack("<HH", raw)
            dt = EPOCH_1900 + datetime.timedelta(days=days, minutes=minutes)
        return stored_datetime(dt)
    if t == T_DATEN:
        return days_to_date(int.from_bytes(raw, "little")).isoformat()
    if t == T_DATETIMN2:
        scale = info["scale"]
        tlen = len(raw) - 3
        units = int.from_bytes(raw[:tlen], "little")
        day = days_to_date(int.from_bytes(raw[tlen:], "little"))
        dt = datetime.datetime.combine(day, datetime.time()) + datetime.timedelta(
            microseconds=units * 10 ** (6 - scale) if scale <= 6 else units // 10 ** (scale - 6))
        return stored_datetime(dt)
    if t in (T_DECIMALN, T_NUMERICN):
        sign = 1 if raw[0] == 1 else -1
        return sign * int.from_bytes(raw[1:], "little") / 10 ** info["scale"]
    raise ValueError("parameter value of type 0x%02X not understood" % t)


# ---------------------------------------------------------------- result columns

SCHEMA_TYPE_NAMES = {"INT": "int", "BIGINT": "bigint", "BIT": "bit", "DATETIME": "datetime", "DATE": "date",
                     "NVARCHAR": "nvarchar", "VARCHAR": "varchar", "FLOAT": "float"}


def read_schema(path):
    """Column name -> server type, from the CREATE TABLE statements of the schema."""
    types = {}
    if not path:
        return types
    text = open(path, encoding="utf-8").read()
    for body in re.findall(r"CREATE TABLE \w+ \((.*?)\n\);", text, re.S):
        for line in body.splitlines():
            m = re.match(r"\s*(\w+)\s+([A-Z]+)", line)
            if m and m.group(2) in SCHEMA_TYPE_NAMES:
                types[m.group(1).lower()] = SCHEMA_TYPE_NAMES[m.group(2)]
    return types


def read_tables(path):
    """The names of the event's tables in the schema, without case."""
    if not path:
        return set()
    text = open(path, encoding="utf-8").read()
    return {name.lower() for name in re.findall(r"CREATE TABLE (\w+)", text)}


def column_types(sql, names, rows, schema):
    """The server type of each result column, as SQL Server would give it."""
    aliases = {}
    for m in re.finditer(r"CAST\s*\(.*?\s+as\s+varchar\s*\)\s*(?:END\s+)?as\s+(\w+)", sql, re.I):
        aliases[m.group(1).lower()] = "varchar"
    for m in re.finditer(r"(?:\w+\.)?(\w+)\s+as\s+(\w+)", sql, re.I):
        source, alias = m.group(1).lower(), m.group(2).lower()
        if alias not in aliases and source in schema:
            aliases[alias] = schema[source]
    for m in re.finditer(r"@@TRANCOUNT\s+as\s+(\w+)", sql, re.I):
        aliases[m.group(1).lower()] = "int"
    for m in re.finditer(r"GETDATE\(\)\s+as\s+(\w+)", sql, re.I):
        aliases[m.group(1).lower()] = "datetime"
    result = []
    for i, name in enumerate(names):
        key = name.lower()
        t = aliases.get(key) or schema.get(key)
        if t is None:
            sample = next((row[i] for row in rows if row[i] is not None), None)
            if isinstance(sample, bool):
                t = "bit"
            elif isinstance(sample, int):
                t = "int" if -2 ** 31 <= sample < 2 ** 31 else "bigint"
            elif isinstance(sample, float):
                t = "float"
            else:
                t = "nvarchar"
        if t == "int" and any(isinstance(row[i], int) and not -2 ** 31 <= row[i] < 2 ** 31 for row in rows):
            t = "bigint"
        result.append(t)
    return result


def colmetadata(names, types):
    if not names:
        return bytes([TOK_COLMETADATA, 0xFF, 0xFF])
    out = bytearray([TOK_COLMETADATA]) + struct.pack("<H", len(names))
    for name, t in zip(names, types):
        out += struct.pack("<IH", 0, 0x0001)  # user type, nullable
        if t == "int":
            out += bytes([T_INTN, 4])
        elif t == "bigint":
            out += bytes([T_INTN, 8])
        elif t == "bit":
            out += bytes([T_BITN, 1])
        elif t == "float":
            out += bytes([T_FLTN, 8])
        elif t == "datetime":
            out += bytes([T_DATETIMN, 8])
        elif t == "date":
            out += bytes([T_DATEN])
        elif t == "varchar":
            out += bytes([T_BIGVARCHAR]) + struct.pack("<H", 8000) + COLLATION
        else:
            out += bytes([T_NVARCHAR]) + struct.pack("<H", 8000) + COLLATION
        out += b_varchar(name)
    return bytes(out)


def encode_value(value, t):
    if t in ("int", "bigint", "bit", "float", "datetime", "date") and value is None:
        return b"\x00"
    if t == "int":
        return b"\x04" + struct.pack("<i", int(value))
    if t == "bigint":
        return b"\x08" + struct.pack("<q", int(value))
    if t == "bit":
        return b"\x01" + bytes([1 if value else 0])
    if t == "float":
        return b"\x08" + struct.pack("<d", float(value))
    if t == "datetime":
        dt = parse_stored_datetime(str(value))
        delta = dt - datetime.datetime.combine(dt.date(), datetime.time())
        days = (dt.date() - EPOCH_1900.date()).days
        ticks = round((delta.seconds + delta.microseconds / 1e6) * 300)
        return b"\x08" + struct.pack("<iI", days, ticks)
    if t == "date":
        days = (parse_stored_datetime(str(value)).date() - DATE_EPOCH).days
        return b"\x03" + days.to_bytes(3, "little")
    if value is None:
        return b"\xff\xff"
    text = value if isinstance(value, str) else str(value)
    data = text.encode("cp1252", "replace") if t == "varchar" else text.encode("utf-16-le")
    return struct.pack("<H", len(data)) + data


def row_token(row, types):
    return bytes([TOK_ROW]) + b"".join(encode_value(v, t) for v, t in zip(row, types))


def done(token, status, cmd, count):
    # Inside a procedure more tokens always follow a statement's end.
    if token == TOK_DONEINPROC:
        status |= DONE_MORE
    return struct.pack("<BHHQ", token, status, cmd, count)


def error_token(number, state, klass, text, proc="", line=1, token=TOK_ERROR):
    body = struct.pack("<iBB", number, state, klass) + us_varchar(text) + b_varchar(SERVER_NAME) + \
        b_varchar(proc) + struct.pack("<i", line)
    return bytes([token]) + struct.pack("<H", len(body)) + body


def envchange(kind, new, old):
    body = bytes([kind]) + new + old
    return bytes([TOK_ENVCHANGE]) + struct.pack("<H", len(body)) + body


def bytes_varbyte(data):
    return bytes([len(data)]) + data


# ---------------------------------------------------------------- SQL translation

SET_OPTIONS = {"IMPLICIT_TRANSACTIONS", "TEXTSIZE", "QUOTED_IDENTIFIER", "ANSI_NULLS", "ANSI_WARNINGS",
               "ANSI_PADDING", "ANSI_NULL_DFLT_ON", "CONCAT_NULL_YIELDS_NULL", "ARITHABORT", "NOCOUNT",
               "LOCK_TIMEOUT", "DATEFORMAT", "XACT_ABORT"}

# The stamps that only change an uncollected row: where two stations race.
STAMP_RE = re.compile(r"^\s*UPDATE\s+\w+\s+SET\s+pickup_code_checked\s*=.*pickup_code_checked\s+IS\s+NULL", re.I)
CONVERT_RE = re.compile(r"CONVERT\s*\(\s*DATETIME\s*,\s*'([^']*)'\s*,\s*102\s*\)", re.I)


def convert_102(text):
    m = re.match(r"^\s*(\d{4})\.(\d{1,2})\.(\d{1,2})(?:\s+(\d{1,2}):(\d{2})(?::(\d{2}))?)?\s*$", text)
    if not m:
        raise Refused(241, near=text)
    y, mo, d, h, mi, s = (int(g) if g else 0 for g in m.groups())
    return stored_datetime(datetime.datetime(y, mo, d, h, mi, s))


def translate(sql, trancount):
    """The SQLite text of one station statement."""
    out = re.sub(r"@@TRANCOUNT", str(trancount), sql, flags=re.I)
    # SQL Server takes GETDATE() once per statement, not once per row.
    now = stored_datetime(datetime.datetime.now())
    out = re.sub(r"GETDATE\(\)", "'" + now + "'", out, flags=re.I)
    out = CONVERT_RE.sub(lambda m: "'" + convert_102(m.group(1)) + "'", out)
    return out


def sqlite_error(e, sql):
    """SQL Server's error for what SQLite refused, and whether the statement's
    shape itself was not understood (as opposed to failing on the data)."""
    text = str(e)
    m = re.match(r"no such table: (\S+)", text)
    if m:
        return Refused(208, near=m.group(1)), False
    m = re.match(r"no such column: (\S+)", text)
    if m:
        return Refused(207, near=m.group(1)), False
    m = re.search(r'near "([^"]*)"', text)
    if m or "syntax error" in text or "no such function" in text:
        return Refused(102, near=m.group(1) if m else text), True
    # A constraint or a trigger's RAISE: the text goes to the client as it is.
    return Refused(50000, text=text), False


# ---------------------------------------------------------------- a session


class Session:
    def __init__(self, server, conn, number):
        self.server = server
        self.conn = conn
        self.id = number
        self.spid = 50 + number
        self.packet_size = 4096
        self.db = None
        self.trancount = 0
        self.descriptor = 0
        self.handles = {}
        self.next_handle = 1
        self.packets_in = 0
        self.requests = 0
        self.prepared_texts = set()
        self.user = ""
        self.implicit = False
        self.stalled = False
        # Only connections opened after the switch trickle: the point is a slow open.
        self.trickle = server.switches.trickle

    def log(self, text):
        self.server.log.write(self.id, text)

    # ---- packets

    def recv_exact(self, n):
        data = bytearray()
        while len(data) < n:
            chunk = self.conn.recv(n - len(data))
            if not chunk:
                raise Disconnect()
            data += chunk
        return bytes(data)

    def read_message(self):
        kind, payload = None, bytearray()
        while True:
            header = self.recv_exact(8)
            kind, status, length = header[0], header[1], struct.unpack(">H", header[2:4])[0]
            payload += self.recv_exact(length - 8)
            self.packets_in += 1
            sw = self.server.switches
            if sw.latency:
                time.sleep(sw.latency)
            if sw.close_after and self.packets_in >= sw.close_after:
                self.log("closing after %d packets (switch)" % self.packets_in)
                raise Disconnect()
            if status & 0x01:
                return kind, bytes(payload)

    def send_message(self, kind, payload):
        sw = self.server.switches
        room = self.packet_size - 8
        chunks = [payload[i:i + room] for i in range(0, len(payload), room)] or [b""]
        for i, chunk in enumerate(chunks):
            last = i == len(chunks) - 1
            packet = struct.pack(">BBHHBB", kind, 1 if last else 0, len(chunk) + 8, self.spid, (i + 1) % 256,
                                 0) + chunk
            if sw.latency:
                time.sleep(sw.latency)
            if self.trickle:
                for b in packet:
                    self.conn.sendall(bytes([b]))
                    time.sleep(1.0)
            else:
                self.conn.sendall(packet)

    def reply(self, payload):
        self.send_message(PKT_REPLY, payload)

    # ---- the conversation

    def run(self):
        try:
            kind, payload = self.read_message()
            if kind == PKT_PRELOGIN:
                self.prelogin(payload)
                kind, payload = self.read_message()
            if kind != PKT_LOGIN7:
                self.log("unsupported: first message of type %d" % kind)
                return
            if not self.login(payload):
                return
            if self.stalled:
                while self.conn.recv(4096):
                    pass
                return
            while True:
                kind, payload = self.read_message()
                self.handle(kind, payload)
        except (Disconnect, ConnectionError, OSError):
            pass
        finally:
            if self.db is not None:
                try:
                    self.db.rollback()
                    self.db.close()
                except sqlite3.Error:
                    pass
            try:
                self.conn.close()
            except OSError:
                pass
            self.log("disconnected")

    def prelogin(self, payload):
        r = Reader(payload)
        options = []
        while True:
            token = r.u8()
            if token == 0xFF:
                break
            offset, length = struct.unpack(">HH", r.take(4))
            options.append((token, payload[offset:offset + length]))
        encryption = dict(options).get(1, b"\x02")
        self.log("prelogin encryption=%d" % (encryption[0] if encryption else -1))
        answer = [(0, bytes([16, 0, 0x03, 0xE8, 0, 0])),  # version 16.0.1000
                  (1, b"\x02"),  # encryption not supported
                  (2, b"\x00"),
                  (3, b""),
                  (4, b"\x00")]
        head = bytearray()
        body = bytearray()
        offset = 5 * len(answer) + 1
        for token, data in answer:
            head += struct.pack(">BHH", token, offset + len(body), len(data))
            body += data
        self.reply(bytes(head) + b"\xff" + bytes(body))

    def login(self, payload):
        r = Reader(payload)
        fields = {}
        names = ["host", "user", "password", "app", "server", "extension", "library", "language", "database"]
        r.pos = 36
        for name in names:
            offset, length = r.u16(), r.u16()
            fields[name] = (offset, length)
        packet_size = struct.unpack("<I", payload[8:12])[0]
        if 512 <= packet_size <= 32767:
            self.packet_size = packet_size

        def text(name):
            offset, length = fields[name]
            return payload[offset:offset + 2 * length]

        user = text("user").decode("utf-16-le")
        raw = bytes(((b ^ 0xA5) >> 4 | ((b ^ 0xA5) & 0x0F) << 4) for b in text("password"))
        password = raw.decode("utf-16-le", "replace")
        database = text("database").decode("utf-16-le")
        cfg = self.server.config
        self.user = user
        password_ok = user == cfg.user and password == cfg.password
        database_ok = database == "" or database.lower() == cfg.database.lower()
        self.log("login user=%s database=%s app=%s password=%s" % (
            user, database, text("app").decode("utf-16-le"), "ok" if password_ok else "wrong"))
        self.server.switches.count("logins")
        if not password_ok or not database_ok:
            out = bytearray()
            if password_ok and not database_ok:
                klass, state, msg = ERRORS[4060]
                out += error_token(4060, state, klass, msg.format(db=database))
            klass, state, msg = ERRORS[18456]
            out += error_token(18456, state, klass, msg.format(user=user))
            out += done(TOK_DONE, DONE_ERROR, 0, 0)
            self.reply(bytes(out))
            self.server.switches.count("logins_refused")
            return False
        self.db = self.server.open_database()
        name = cfg.database
        out = bytearray()
        out += envchange(1, b_varchar(name), b_varchar("master"))
        out += error_token(5701, 2, 0, "Changed database context to '%s'." % name, token=TOK_INFO)
        out += envchange(7, bytes_varbyte(COLLATION), b"\x00")
        out += envchange(2, b_varchar("us_english"), b_varchar(""))
        out += error_token(5703, 1, 0, "Changed language setting to us_english.", token=TOK_INFO)
        prog = b_varchar("Microsoft SQL Server")
        ack = bytes([1]) + bytes([0x74, 0x00, 0x00, 0x04]) + prog + bytes([16, 0, 0x03, 0xE8])
        out += bytes([TOK_LOGINACK]) + struct.pack("<H", len(ack)) + ack
        out += envchange(4, b_varchar(str(self.packet_size)), b_varchar(str(self.packet_size)))
        out += done(TOK_DONE, 0, 0, 0)
        self.stalled = self.server.switches.stall_after_login
        if self.stalled:
            self.log("stalling after login (switch)")
        self.reply(bytes(out))
        return True

    def handle(self, kind, payload):
        sw = self.server.switches
        if kind == PKT_ATTENTION:
            self.log("attention")
            sw.count("attentions")
            self.reply(done(TOK_DONE, DONE_ATTN, 0, 0))
            return
        self.requests += 1
        sw.count("requests")
        try:
            if kind == PKT_BATCH:
                r = Reader(payload)
                skip_all_headers(r)
                sql = payload[r.pos:].decode("utf-16-le")
                self.log("batch %s" % sql)
                sw.count("batches")
                out = self.batch(sql)
            elif kind == PKT_RPC:
                out = self.rpc(payload)
            elif kind == PKT_TM:
                out = self.transaction_request(payload)
            else:
                self.log("unsupported: message of type %d" % kind)
                sw.count("unsupported")
                out = self.error_bytes(Refused(102, near="message type %d" % kind)) + done(TOK_DONE, DONE_ERROR,
                                                                                         0, 0)
        except (Disconnect, OSError):
            raise
        except Exception as e:  # a message it cannot read is answered, never silently dropped
            self.log("unsupported: %s: %s" % (type(e).__name__, e))
            sw.count("unsupported")
            out = self.error_bytes(Refused(102, near=str(e))) + done(TOK_DONE, DONE_ERROR, 0, 0)
        self.reply(out)

    def error_bytes(self, refused):
        klass, state, text = ERRORS[refused.number]
        fmt = dict(spid=self.spid, db=self.server.config.database, user=self.user, near="")
        fmt.update(refused.fmt)
        return error_token(refused.number, state, klass, text.format(**fmt))

    # ---- statements

    def injected(self, sql):
        number = self.server.switches.take_error(sql)
        if number is None:
            return
        self.log("injected error %d" % number)
        if number == 10054:
            self.conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            raise Disconnect()
        if number == 1205 and self.trancount:
            self.rollback_all()
        raise Refused(number)

    def lose_answer(self, sql):
        """After a statement was carried out: drop the answer when told to."""
        loss = self.server.switches.take_loss(sql)
        if loss is None:
            return
        self.log("answer lost after: %s" % sql)
        if loss[0]:
            os._exit(0)
        self.conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        raise Disconnect()

    def rollback_all(self):
        if self.db.in_transaction:
            self.db.rollback()
        self.trancount = 0

    def batch(self, sql):
        """One SQL batch; the station's batches are single statements."""
        stripped = sql.strip().rstrip(";").strip()
        upper = re.sub(r"\s+", " ", stripped.upper())
        try:
            self.injected(sql)
            if upper.startswith("SET "):
                return self.set_option(upper) + done(TOK_DONE, 0, 0xB9, 0)
            if upper in ("BEGIN TRAN", "BEGIN TRANSACTION"):
                return self.begin() + done(TOK_DONE, 0, 0xD4, 0)
            if upper in ("COMMIT", "COMMIT TRAN", "COMMIT TRANSACTION", "IF @@TRANCOUNT > 0 COMMIT"):
                if self.trancount == 0 and not upper.startswith("IF"):
                    raise Refused(3902)
                return self.commit() + done(TOK_DONE, 0, 0xD5, 0)
            if upper in ("ROLLBACK", "ROLLBACK TRAN", "ROLLBACK TRANSACTION", "IF @@TRANCOUNT > 0 ROLLBACK"):
                if self.trancount == 0 and not upper.startswith("IF"):
                    raise Refused(3903)
                return self.rollback() + done(TOK_DONE, 0, 0xD6, 0)
            m = re.match(r"^SP_DATATYPE_INFO(?:_100)? (-?\d+)", upper)
            if m:
                return self.datatype_info(int(m.group(1)))
            tokens, status = self.statement(stripped, {}, TOK_DONE)
            return tokens
        except Refused as e:
            return self.error_bytes(e) + done(TOK_DONE, DONE_ERROR, 0, 0)

    def set_option(self, upper):
        """The session options a driver sets; any other SET is not understood."""
        m = re.match(r"^SET (\w+) (\S+)$", upper)
        if not m or m.group(1) not in SET_OPTIONS:
            self.log("unsupported: statement %s" % upper)
            self.server.switches.count("unsupported")
            raise Refused(102, near=upper)
        if m.group(1) == "IMPLICIT_TRANSACTIONS":
            self.implicit = m.group(2) == "ON"
        return b""

    def datatype_info(self, odbc_type):
        """What the driver asks of the server's types when the application
        asks for them: only the date and time types are described."""
        names = ["TYPE_NAME", "DATA_TYPE", "PRECISION", "LITERAL_PREFIX", "LITERAL_SUFFIX", "CREATE_PARAMS",
                 "NULLABLE", "CASE_SENSITIVE", "SEARCHABLE", "UNSIGNED_ATTRIBUTE", "MONEY", "AUTO_INCREMENT",
                 "LOCAL_TYPE_NAME", "MINIMUM_SCALE", "MAXIMUM_SCALE", "SQL_DATA_TYPE", "SQL_DATETIME_SUB",
                 "NUM_PREC_RADIX", "INTERVAL_PRECISION", "USERTYPE"]
        types = ["nvarchar", "int", "int", "varchar", "varchar", "varchar", "int", "int", "int", "int", "int",
                 "int", "nvarchar", "int", "int", "int", "int", "int", "int", "int"]
        rows = []
        if odbc_type in (11, 93):
            rows.append(["datetime", odbc_type, 23, "'", "'", None, 1, 0, 3, None, 0, None, "datetime", 3, 3, 9, 3,
                         None, None, 12])
        out = bytearray(colmetadata(names, types))
        for row in rows:
            out += row_token(row, types)
        return bytes(out) + done(TOK_DONE, DONE_COUNT, 0xC1, len(rows))

    def statement(self, sql, params, done_token):
        """Runs one statement; returns its tokens, ending in a DONE of done_token."""
        word = sql.lstrip().split(None, 1)[0].upper() if sql.strip() else ""
        if word not in ("SELECT", "UPDATE", "INSERT", "DELETE"):
            self.log("unsupported: statement %s" % sql)
            self.server.switches.count("unsupported")
            raise Refused(102, near=word or sql)
        self.server.rights.check(sql, self.server.tables)
        if STAMP_RE.match(sql):
            self.server.stamp_barrier(self)
        begun = b""
        if self.implicit and self.trancount == 0:
            begun = self.begin()
        text = translate(sql, self.trancount)
        if self.server.switches.take_beaten(sql):
            other = dict(params)
            if "P1" in other:
                other["P1"] = None  # the other desk's stamp carries no token of this one
            other_db = self.server.open_database()
            other_db.execute(text, other)
            other_db.close()
            self.log("another desk stamped first: %s" % sql)
            self.conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            raise Disconnect()
        try:
            cur = self.db.execute(text, params)
            rows = cur.fetchall() if cur.description else []
        except sqlite3.Error as e:
            raise self.refusal(e, sql)
        self.lose_answer(sql)
        if cur.description:
            names = [d[0] for d in cur.description]
            types = column_types(sql, names, rows, self.server.schema)
            out = bytearray(begun + colmetadata(names, types))
            for row in rows:
                out += row_token(row, types)
            out += done(done_token, DONE_COUNT, 0xC1, len(rows))
            return bytes(out), len(rows)
        cmd = {"UPDATE": 0xC5, "INSERT": 0xC3, "DELETE": 0xC4}[word]
        return begun + done(done_token, DONE_COUNT, cmd, max(cur.rowcount, 0)), cur.rowcount

    def refusal(self, e, sql):
        refused, not_understood = sqlite_error(e, sql)
        if not_understood:
            self.log("unsupported: %s (%s)" % (sql, e))
            self.server.switches.count("unsupported")
        else:
            self.log("failed: %s" % e)
        return refused

    def describe(self, sql, params):
        """The result columns of a statement, without running a statement that writes."""
        if sql.lstrip().split(None, 1)[0].upper() != "SELECT":
            return b""
        text = translate(sql, self.trancount)
        try:
            cur = self.db.execute(text, {k: None for k in params})
        except sqlite3.Error as e:
            raise self.refusal(e, sql)
        names = [d[0] for d in cur.description]
        cur.fetchall()
        return colmetadata(names, column_types(sql, names, [], self.server.schema))

    # ---- transactions

    def begin(self):
        if not self.db.in_transaction:
            self.db.execute("BEGIN")
        self.trancount += 1
        self.descriptor += 1
        self.server.switches.count("begins")
        return envchange(8, bytes_varbyte(struct.pack("<Q", self.descriptor)), b"\x00")

    def commit(self):
        if self.trancount == 0:
            return b""
        self.trancount -= 1
        if self.trancount == 0:
            if self.db.in_transaction:
                self.db.commit()
            self.server.switches.count("commits")
            return envchange(9, b"\x00", bytes_varbyte(struct.pack("<Q", self.descriptor)))
        return b""

    def rollback(self):
        if self.trancount == 0:
            return b""
        self.rollback_all()
        self.server.switches.count("rollbacks")
        return envchange(10, b"\x00", bytes_varbyte(struct.pack("<Q", self.descriptor)))

    def transaction_request(self, payload):
        r = Reader(payload)
        descriptor = skip_all_headers(r)
        request = r.u16()
        names = {5: "begin", 7: "commit", 8: "rollback", 9: "save"}
        self.log("transaction %s descriptor=%s trancount=%d" % (
            names.get(request, request), descriptor.hex() if descriptor else "-", self.trancount))
        self.server.switches.count("tm_" + names.get(request, "other"))
        out = bytearray()
        try:
            if request == 5:
                r.u8()  # isolation level
                r.b_varchar()
                out += self.begin()
            elif request in (7, 8):
                r.b_varchar()
                flags = r.u8() if not r.at_end() else 0
                if request == 7:
                    out += self.commit()
                    self.lose_answer("COMMIT")
                else:
                    out += self.rollback()
                if flags & 0x01:
                    r.u8()
                    r.b_varchar()
                    out += self.begin()
            else:
                self.log("unsupported: transaction request %d" % request)
                self.server.switches.count("unsupported")
                raise Refused(102, near="transaction request %d" % request)
            out += done(TOK_DONE, 0, 0, 0)
        except Refused as e:
            out = bytearray(self.error_bytes(e) + done(TOK_DONE, DONE_ERROR, 0, 0))
        return bytes(out)

    # ---- remote procedure calls

    def rpc(self, payload):
        r = Reader(payload)
        skip_all_headers(r)
        out = bytearray()
        while not r.at_end():
            n = r.u16()
            if n == 0xFFFF:
                proc_id = r.u16()
                name = PROC_NAMES.get(proc_id, "proc %d" % proc_id)
            else:
                name = r.take(2 * n).decode("utf-16-le")
            r.u16()  # option flags
            params = []
            while not r.at_end() and r.data[r.pos] not in (0x80, 0xFF, 0xFE):
                pname = r.b_varchar()
                status = r.u8()
                info = read_type_info(r)
                value = read_value(r, info)
                params.append((pname, status, info, value))
            out += self.call(name, params)
            if not r.at_end():
                r.u8()  # batch separator
        return bytes(out)

    def call(self, name, params):
        sw = self.server.switches
        sw.count("rpc")
        sw.count("rpc_" + name)
        described = ", ".join("%s %s%s" % (p[0] or "?", type_name(p[2]), " output" if p[1] & 1 else "")
                              for p in params)
        key = name.lower()
        sql = None
        if key in ("sp_executesql", "sp_prepexec", "sp_prepare", "sp_cursoropen"):
            index = {"sp_executesql": 0, "sp_prepexec": 2, "sp_prepare": 2, "sp_cursoropen": 1}[key]
            if len(params) > index and isinstance(params[index][3], str):
                sql = params[index][3]
        elif key == "sp_execute" and params and params[0][3] in self.handles:
            sql = self.handles[params[0][3]]
        self.log("rpc %s (%s)%s" % (name, described, " sql " + sql if sql is not None else ""))
        try:
            self.injected(sql)
            if key == "sp_executesql":
                if sql is None:
                    raise Refused(102, near="sp_executesql")
                tokens, _ = self.statement(sql, self.bindings(params[2:]), TOK_DONEINPROC)
                return tokens + self.proc_end(0)
            if key == "sp_prepare":
                handle = self.prepare(sql)
                declared = params[1][3] if len(params) > 1 and isinstance(params[1][3], str) else ""
                meta = self.describe(sql, re.findall(r"@(\w+)", declared))
                return meta + self.proc_end(0, self.handle_value(params[0][0], handle))
            if key == "sp_prepexec":
                handle = self.prepare(sql)
                tokens, _ = self.statement(sql, self.bindings(params[3:]), TOK_DONEINPROC)
                return tokens + self.proc_end(0, self.handle_value(params[0][0], handle))
            if key == "sp_execute":
                if sql is None:
                    raise Refused(8179, near=str(params[0][3] if params else ""))
                tokens, _ = self.statement(sql, self.bindings(params[1:]), TOK_DONEINPROC)
                return tokens + self.proc_end(0)
            if key == "sp_cursoropen" and sql is not None and re.match(r"\s*SET\s", sql, re.I):
                # SQL Server runs a statement that cannot have a cursor directly.
                out = bytearray(error_token(16954, 1, 10, "Executing SQL directly; no cursor.",
                                            token=TOK_INFO))
                out += done(TOK_DONEINPROC, 0, 0xB9, 0)
                out += bytes([TOK_RETURNSTATUS]) + struct.pack("<i", 0)
                for ordinal, (pname, status, info, value) in enumerate(params):
                    if status & 1:
                        out += self.int_returnvalue(ordinal, pname, 0 if value is None else value)
                return bytes(out) + done(TOK_DONEPROC, 0, 0xE0, 0)
            if key == "sp_unprepare":
                self.handles.pop(params[0][3] if params else None, None)
                return self.proc_end(0)
            self.log("unsupported: procedure %s" % name)
            sw.count("unsupported")
            raise Refused(2812, near=name)
        except Refused as e:
            return self.error_bytes(e) + done(TOK_DONEPROC, DONE_ERROR, 0, 0)

    def prepare(self, sql):
        if sql is None:
            raise Refused(102, near="prepare")
        sw = self.server.switches
        sw.count("prepares")
        if sql in self.prepared_texts:
            sw.count("prepared_again")
            self.log("prepared again in this session: %s" % sql)
        self.prepared_texts.add(sql)
        handle = self.next_handle
        self.next_handle += 1
        self.handles[handle] = sql
        return handle

    def handle_value(self, name, handle):
        return self.int_returnvalue(0, name, handle)

    @staticmethod
    def int_returnvalue(ordinal, name, value):
        body = struct.pack("<H", ordinal) + b_varchar(name or "") + bytes([1]) + struct.pack("<IH", 0, 0) + \
            bytes([T_INTN, 4]) + b"\x04" + struct.pack("<i", value)
        return bytes([TOK_RETURNVALUE]) + body

    def proc_end(self, status, returnvalue=b""):
        return bytes([TOK_RETURNSTATUS]) + struct.pack("<i", status) + returnvalue + \
            done(TOK_DONEPROC, 0, 0xE0, 0)

    @staticmethod
    def bindings(params):
        """SQLite bindings: @P1 ... by name; unnamed values take P1, P2 in order."""
        values = {}
        for i, (pname, _, _, value) in enumerate(params):
            key = pname[1:] if pname.startswith("@") else (pname or "P%d" % (i + 1))
            values[key] = value
        return values


# ---------------------------------------------------------------- the server


class Server:
    def __init__(self, config):
        self.config = config
        self.switches = Switches()
        self.log = Log(config.log)
        self.schema = read_schema(config.schema)
        self.tables = read_tables(config.schema)
        self.rights = Rights(config.rights)
        self.sessions = 0
        self.lock = threading.Lock()

    def open_database(self):
        db = sqlite3.connect(self.config.db, timeout=10, isolation_level=None, check_same_thread=False)
        db.create_function("GETDATE", 0, lambda: stored_datetime(datetime.datetime.now()),
                           deterministic=False)
        db.execute("PRAGMA busy_timeout = 10000")
        return db

    def stamp_barrier(self, session):
        sw = self.switches
        with sw.lock:
            if sw.barrier <= 1:
                return
            generation = sw.barrier_generation
            sw.barrier_waiting += 1
            if sw.barrier_waiting >= sw.barrier:
                sw.barrier_releases.append(sw.barrier_waiting)
                self.log.write(session.id, "stamp barrier released with %d sessions" % sw.barrier_waiting)
                sw.barrier_waiting = 0
                sw.barrier_generation += 1
                sw.lock.notify_all()
                return
            deadline = time.monotonic() + 20
            while sw.barrier_generation == generation:
                left = deadline - time.monotonic()
                if left <= 0:
                    sw.barrier_waiting -= 1
                    self.log.write(session.id, "stamp barrier timed out")
                    return
                sw.lock.wait(left)

    def serve(self, listener):
        while True:
            conn, _ = listener.accept()
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            with self.lock:
                self.sessions += 1
                number = self.sessions
            self.log.write(number, "connected")
            threading.Thread(target=Session(self, conn, number).run, daemon=True).start()

    def browser(self, udp):
        while True:
            data, peer = udp.recvfrom(4096)
            if not data:
                continue
            kind = data[0]
            wanted = data[1:].split(b"\x00", 1)[0].decode("latin-1") if kind == 4 else None
            self.log.write(0, "browser request %d for %s" % (kind, wanted if wanted is not None else "all"))
            if kind == 4 and wanted.lower() != self.config.instance.lower():
                continue
            if kind not in (2, 3, 4):
                continue
            text = "ServerName;%s;InstanceName;%s;IsClustered;No;Version;16.0.1000.6;tcp;%d;;" % (
                SERVER_NAME, self.config.instance, self.config.port)
            body = text.encode("ascii")
            udp.sendto(bytes([5]) + struct.pack("<H", len(body)) + body, peer)

    def command(self, line):
        sw = self.switches
        words = line.split()
        if not words:
            return "ok"
        verb, args = words[0], words[1:]
        with sw.lock:
            if verb == "latency":
                sw.latency = float(args[0]) / 1000.0
            elif verb == "close_after":
                sw.close_after = int(args[0])
            elif verb == "stall_after_login":
                sw.stall_after_login = args[0] == "1"
            elif verb == "trickle":
                sw.trickle = args[0] == "1"
            elif verb == "error":
                text = line.split(None, 2)[2] if len(words) > 2 else None
                sw.pending_errors.append((int(args[0]), text))
            elif verb == "other_desk_first":
                sw.pending_beaten.append(line.split(None, 1)[1])
            elif verb in ("lose_answer", "exit_after"):
                sw.pending_losses.append((line.split(None, 1)[1], verb == "exit_after"))
            elif verb == "stamp_barrier":
                sw.barrier = int(args[0])
            elif verb == "revoke":
                if len(args) != 2 or not self.rights.revoke(args[0].lower(), args[1]):
                    return "error revoke RIGHT TABLE[.COLUMN], with --rights pickup"
            elif verb == "stats":
                stats = dict(sw.stats)
                stats["barrier_releases"] = list(sw.barrier_releases)
                stats["pending_errors"] = len(sw.pending_errors)
                return "stats " + json.dumps(stats, sort_keys=True)
            elif verb == "reset_stats":
                sw.stats.clear()
                sw.barrier_releases.clear()
            elif verb == "quit":
                return None
            else:
                return "error unknown command " + verb
        return "ok " + verb


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--browser-port", type=int, default=0, help="UDP port of the instance lookup (0: none)")
    parser.add_argument("--instance", default="Vekta")
    parser.add_argument("--db", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--schema", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                                         "tools", "demo-data", "schema-sqlserver.sql"))
    parser.add_argument("--user", default="maratona.admin")
    parser.add_argument("--database", default="Maratona")
    parser.add_argument("--password-env", default="TDS_SERVER_PASSWORD")
    parser.add_argument("--rights", choices=["pickup", "all"], default="pickup",
                        help="the station's least-privilege rights (default), or anything")
    config = parser.parse_args()
    config.password = os.environ.get(config.password_env, "")
    if not config.password:
        sys.exit("the password is expected in $" + config.password_env)
    if not os.path.isfile(config.db):
        sys.exit("no database file " + config.db)

    server = Server(config)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((config.host, config.port))
    listener.listen(16)
    config.port = listener.getsockname()[1]
    threading.Thread(target=server.serve, args=(listener,), daemon=True).start()
    if config.browser_port:
        udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        udp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        udp.bind((config.host, config.browser_port))
        threading.Thread(target=server.browser, args=(udp,), daemon=True).start()
    server.log.write(0, "listening on %s:%d" % (config.host, config.port))
    print("ready %d" % config.port, flush=True)
    for line in sys.stdin:
        answer = server.command(line.strip())
        if answer is None:
            break
        print(answer, flush=True)
    os._exit(0)


if __name__ == "__main__":
    main()
