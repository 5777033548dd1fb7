#!/usr/bin/env python3
"""N launchers at once against an update server, each sending exactly the
requests of one update run's download phase for a fresh game folder: the
batches of every entry of at most 10 MiB to download.php (closed, as the
launcher closes them, past 20 MiB or at 4,000 names) over one kept-alive
connection. Every answer is checked against the published objects.
With --static the same objects are fetched one GET each instead (what nginx
serves without PHP). Prints one JSON line of figures.

  client.py ADDRESS SERVER_FOLDER LAUNCHERS SECONDS [--rounds R] [--static]

--rounds R: each launcher sends its requests R times (default 1).
"""
import asyncio
import bz2
import hashlib
import json
import os
import sys
import time
import urllib.parse
import xml.etree.ElementTree as ElementTree

LARGE_FILE = 10485760
BATCH_BUDGET = 20971520
BATCH_MAX_NAMES = 4000


def entries_of(server_folder):
    root = ElementTree.parse(os.path.join(server_folder, 'files.xml')).getroot()
    children = list(root)[1:]
    if children and children[0].tag == 'self':
        children = children[1:]
    return [(child.get('path'), int(child.get('size') or 0)) for child in children]


def plan_batches(entries):
    small = [e for e in entries if e[1] <= LARGE_FILE]
    batches, names, total = [], [], 0
    for path, size in small:
        names.append(path)
        total += size
        if total > BATCH_BUDGET or len(names) == BATCH_MAX_NAMES:
            batches.append(names)
            names, total = [], 0
    if names:
        batches.append(names)
    return batches


def object_bytes(server_folder, path):
    with open(os.path.join(server_folder, path.replace('\\', '/') + '.bz2'), 'rb') as f:
        return f.read()


def batch_body(names):
    listed = ';'.join(name + '.bz2' for name in names).encode('utf-8')
    return b'files=' + urllib.parse.quote(bz2.compress(listed, 9), safe='-._~').encode('ascii')


class Connection:
    def __init__(self, host, port):
        self.host, self.port, self.reader, self.writer = host, port, None, None

    async def request(self, method, path, body=b''):
        if self.writer is None:
            self.reader, self.writer = await asyncio.open_connection(self.host, self.port)
        head = f'{method} {path} HTTP/1.1\r\nHost: {self.host}:{self.port}\r\nAccept: */*\r\n'
        if method == 'POST':
            head += f'Content-Type: application/x-www-form-urlencoded\r\nContent-Length: {len(body)}\r\n'
        self.writer.write(head.encode() + b'\r\n' + body)
        status_line = await self.reader.readline()
        status = int(status_line.split()[1])
        length, chunked, close = None, False, False
        while True:
            line = (await self.reader.readline()).decode('latin-1').strip()
            if not line:
                break
            name, _, value = line.partition(':')
            name, value = name.lower(), value.strip()
            if name == 'content-length':
                length = int(value)
            elif name == 'transfer-encoding' and 'chunked' in value.lower():
                chunked = True
            elif name == 'connection' and value.lower() == 'close':
                close = True
        digest, received = hashlib.md5(), 0
        if chunked:
            while True:
                size = int((await self.reader.readline()).split(b';')[0], 16)
                if size == 0:
                    await self.reader.readline()
                    break
                piece = await self.reader.readexactly(size)
                digest.update(piece)
                received += size
                await self.reader.readline()
        else:
            left = length or 0
            while left:
                piece = await self.reader.read(min(left, 1 << 20))
                if not piece:
                    raise ConnectionError('short body')
                digest.update(piece)
                received += len(piece)
                left -= len(piece)
        if close or length is None and not chunked:
            self.close()
        return status, digest.hexdigest(), received

    def close(self):
        if self.writer is not None:
            self.writer.close()
        self.reader = self.writer = None


async def main():
    address, server_folder = sys.argv[1], sys.argv[2]
    launchers, seconds = int(sys.argv[3]), float(sys.argv[4])
    static = '--static' in sys.argv
    rounds = int(sys.argv[sys.argv.index('--rounds') + 1]) if '--rounds' in sys.argv else 1
    parsed = urllib.parse.urlparse(address)
    base = parsed.path
    entries = entries_of(server_folder)
    requests = []  # (method, path, body, expected md5)
    if static:
        for path, size in entries:
            if size <= LARGE_FILE:
                url = base + urllib.parse.quote(path.replace('\\', '/') + '.bz2', safe='/-._~')
                requests.append(('GET', url, b'', hashlib.md5(object_bytes(server_folder, path)).hexdigest()))
    else:
        for names in plan_batches(entries):
            expected = hashlib.md5(b''.join(object_bytes(server_folder, n) for n in names)).hexdigest()
            requests.append(('POST', base + 'download.php', batch_body(names), expected))
    times, errors, received, done = [], {}, [0], [0]

    async def launcher():
        connection = Connection(parsed.hostname, parsed.port)
        try:
            for method, path, body, expected in requests * rounds:
                start = time.monotonic()
                status, digest, size = await connection.request(method, path, body)
                times.append(time.monotonic() - start)
                received[0] += size
                if status != 200:
                    raise RuntimeError(f'HTTP {status}')
                if digest != expected:
                    raise RuntimeError('wrong bytes')
            done[0] += 1
        except Exception as e:  # one launcher's failure is a figure, not the end of the run
            kind = type(e).__name__ if not isinstance(e, RuntimeError) else str(e)
            errors[kind] = errors.get(kind, 0) + 1
        finally:
            connection.close()

    start = time.monotonic()
    tasks = [asyncio.ensure_future(launcher()) for _ in range(launchers)]
    finished, pending = await asyncio.wait(tasks, timeout=seconds)
    for task in pending:
        task.cancel()
    if pending:
        errors['unfinished at the time limit'] = len(pending)
    elapsed = time.monotonic() - start
    times.sort()
    p99 = times[min(len(times) - 1, int(len(times) * 0.99))] if times else None
    print(json.dumps({
        'launchers': launchers, 'mode': 'static GETs' if static else 'batches',
        'requests per launcher': len(requests) * rounds, 'launchers done': done[0],
        'requests': len(times), 'seconds': round(elapsed, 2),
        'requests per second': round(len(times) / elapsed, 1),
        'MB per second': round(received[0] / elapsed / 1e6, 1),
        'p50 s': round(times[len(times) // 2], 3) if times else None,
        'p99 s': round(p99, 3) if p99 is not None else None,
        'errors': errors,
    }))


asyncio.run(main())
