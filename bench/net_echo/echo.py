#!/usr/bin/python3
"""300 MiB through a loopback TCP echo in one process: a server echoing
what it reads, a client writing 64 KiB pieces (at most four of them
unanswered) and counting the echo.  Prints the count."""
import selectors
import socket

TOTAL = 300 * 1024 * 1024
PIECE = b'x' * 65536
WINDOW = 4 * len(PIECE)

sel = selectors.DefaultSelector()
server = socket.socket()
server.bind(('127.0.0.1', 0))
server.listen(5)
client = socket.create_connection(server.getsockname())
conn, _ = server.accept()
conn.setblocking(False)
client.setblocking(False)
sel.register(conn, selectors.EVENT_READ, 'server')
sel.register(client, selectors.EVENT_READ, 'client')

sent = 0
count = 0
pending = b''    # echo the server has yet to write back
while count < TOTAL:
    while sent < TOTAL and sent - count < WINDOW:
        client.sendall(PIECE)
        sent += len(PIECE)
    for key, _ in sel.select(1):
        if key.data == 'server':
            data = conn.recv(65536)
            pending += data
        else:
            count += len(client.recv(65536))
    if pending:
        n = conn.send(pending)
        pending = pending[n:]
print(count)
