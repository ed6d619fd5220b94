"""Runs remote-console commands with Debian's python3-rcon client, for the
example server's tests: PythonRconClient.py HOST PORT PASSWORD LINE...

Each line is one command (its words passed as the client's arguments).
Prints, per line, "--- N" with the length of the answer, then the answer.
Exits with 3 when the server refuses the password, 2 on other failures."""
import socket
import struct
import sys

from rcon.exceptions import WrongPassword
from rcon.source import Client


def main():
    host, port, password, lines = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4:]
    try:
        client = Client(host, port, passwd=password, timeout=10)
        # The connection ends with a reset, so that it leaves no TIME_WAIT
        # on the machine (the client keeps its socket in _socket).
        client._socket.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack('ii', 1, 0))
        with client:
            for line in lines:
                words = line.split(' ')
                answer = client.run(words[0], *words[1:])
                sys.stdout.write('--- %d\n%s' % (len(answer), answer))
                sys.stdout.flush()
    except WrongPassword:
        print('WrongPassword')
        return 3
    except Exception as error:  # anything else the client raises is a failure of the test
        print('failed: %r' % (error,))
        return 2
    return 0


if __name__ == '__main__':
    sys.exit(main())
