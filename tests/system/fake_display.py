#!/usr/bin/env python3
"""A fake X display for the system tests (standard library only).

  fake_display.py NAME_FILE COUNT_FILE

listens on 127.0.0.1 for the first free display number from 200 (TCP port 6000 + N),
writes the display name ("127.0.0.1:N") to NAME_FILE once it listens, accepts every
connection, counts it and closes it at once (so that the X client gives up instead of
waiting), and writes the count to COUNT_FILE after each connection and when it is ended
by SIGTERM or SIGINT.
"""
import os
import signal
import socket
import sys


def main(name_file, count_file):
    listener = None
    for number in range(200, 400):
        candidate = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        try:
            candidate.bind(("127.0.0.1", 6000 + number))
            candidate.listen(16)
            listener = candidate
            break
        except OSError:
            candidate.close()
    if listener is None:
        sys.exit("fake_display: no free display number")

    count = 0

    def write_count():
        with open(count_file, "w") as f:
            f.write("%d\n" % count)

    def stop(*_):
        write_count()
        sys.exit(0)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    write_count()
    with open(name_file + ".part", "w") as f:
        f.write("127.0.0.1:%d\n" % number)
    # Whole or not at all: the test waits for the name.
    os.replace(name_file + ".part", name_file)

    while True:
        client, _ = listener.accept()
        count += 1
        client.close()
        write_count()


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
