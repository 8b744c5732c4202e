#!/usr/bin/env python3
"""The door under a hostile caller: peak memory and CPU of one call while the caller floods.

  bench/line_flood.py [build/bin/vornaxil] [megabytes of IAC DO, default 150]

Prints, for each flood, the door's peak resident set (VmHWM) and the CPU it used:
  telnet IAC DO  -- a telnet client asks DO TERMINAL-TYPE over and over and never reads
  key flood      -- a caller at the queued-downloads menu sends keys without pause for 5 s,
                    reading what the door answers
  silent caller  -- a caller who sends nothing for 3 s at the closing prompt
"""
import os
import socket
import sys
import tempfile
import threading
import time

DOOR = [
    "4", "MARTA QUILL", "********", "MARTA", "2400", "1", "60", "GEN/", "HOST/", "FALSE",
    "20", "7", "12", "0", "60", "12-21-2026", "N", "Y", "0", "19200", "23:59", "1", "0", "2",
    "0", "0", "0", "0", "1500", "3000", "207-555-0100", "Harbour Town, ME",
]


def make_board(queue):
    d = tempfile.mkdtemp(prefix="line-flood-")
    os.makedirs(os.path.join(d, "HOST"))
    os.makedirs(os.path.join(d, "MSGS"))
    with open(os.path.join(d, "VORNAXIL.CFG"), "wb") as f:
        f.write(b"RATIO=3\r\nTYPE01=Member\r\n")
    node = bytearray(256)
    node[47] = 5
    node[48:53] = b"MSGS/"
    with open(os.path.join(d, "HOST", "SFNODE.DAT"), "wb") as f:
        f.write(bytes(node))
    with open(os.path.join(d, "HOST", "DAILYLMT.DAT"), "wb") as f:
        f.write(b"20,60,30,5,,,2000000,0,0,0,Y\r\n")
    lines = list(DOOR)
    lines[8] = d + "/HOST/"
    with open(os.path.join(d, "DOOR.SYS"), "wb") as f:
        f.write("".join(l + "\r\n" for l in lines).encode("latin-1"))
    if queue:
        with open(os.path.join(d, "VORNAXIL.SND"), "wb") as f:
            f.write(b"MARTA QUILL|/nonexistent/GIFT.ZIP|A GIFT|N|\r\n")
    return d


def status_kb(pid, key):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def cpu_seconds(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    except OSError:
        return 0.0


class Call:
    def __init__(self, door, telnet, queue=False):
        self.dir = make_board(queue)
        self.caller, ours = socket.socketpair()
        env = {k: v for k, v in os.environ.items() if not k.startswith("QUORVANE_")}
        env["QUORVANE_LOCAL"] = "none"
        env["QUORVANE_LINE"] = ("telnet:" if telnet else "fd:") + str(ours.fileno())
        self.pid = os.fork()
        if self.pid == 0:
            os.chdir(self.dir)
            os.set_inheritable(ours.fileno(), True)
            os.execve(door, [door, "DOOR.SYS"], env)
        ours.close()
        self.received = bytearray()
        self.peak_kb = 0

    def read_until(self, text, timeout=10.0):
        end = time.monotonic() + timeout
        self.caller.settimeout(0.05)
        while text not in self.received and time.monotonic() < end:
            try:
                got = self.caller.recv(65536)
                if not got:
                    return False
                self.received += got
            except socket.timeout:
                pass
        return text in self.received

    def sample(self):
        self.peak_kb = max(self.peak_kb, status_kb(self.pid, "VmHWM"))

    def finish(self, timeout=30.0):
        end = time.monotonic() + timeout
        self.caller.settimeout(0.05)
        while time.monotonic() < end:
            pid, _ = os.waitpid(self.pid, os.WNOHANG)
            if pid == self.pid:
                return True
            self.sample()
            try:
                if not self.caller.recv(1 << 20):
                    pass
            except (socket.timeout, OSError):
                pass
        os.kill(self.pid, 9)
        os.waitpid(self.pid, 0)
        return False


def telnet_flood(door, megabytes):
    call = Call(door, telnet=True)
    call.read_until(b"< ENTER >")
    cpu0 = cpu_seconds(call.pid)
    ask = b"\xff\xfd\x18" * (1 << 16)
    total = megabytes * 1_000_000 // len(ask)
    done = threading.Event()

    def flood():
        try:
            call.caller.settimeout(None)
            for _ in range(total):
                call.caller.sendall(ask)
        except OSError:
            pass
        done.set()

    start = time.monotonic()
    t = threading.Thread(target=flood)
    t.start()
    while not done.wait(0.05):
        call.sample()
    took = time.monotonic() - start
    call.sample()
    cpu = cpu_seconds(call.pid) - cpu0
    call.caller.sendall(b"\r")
    ended = call.finish()
    t.join()
    print(f"telnet IAC DO  {megabytes} MB in {took:.1f} s: peak RSS {call.peak_kb / 1024:.1f} MB, "
          f"CPU {cpu:.1f} s; call ended after: {'yes' if ended else 'NO'}")


def key_flood(door, seconds=5.0):
    call = Call(door, telnet=False, queue=True)
    call.read_until(b">uit ")
    cpu0 = cpu_seconds(call.pid)
    stop = threading.Event()
    sent = [0]

    def flood():
        data = b"x" * 4096
        call.caller.setblocking(True)
        try:
            while not stop.is_set():
                sent[0] += call.caller.send(data)
        except OSError:
            pass

    answered_at = None
    start = time.monotonic()
    before = len(call.received)
    t = threading.Thread(target=flood)
    t.start()
    call.caller.settimeout(0.05)
    while time.monotonic() - start < seconds:
        try:
            got = call.caller.recv(1 << 16)
            if got:
                call.received += got
                if answered_at is None and b">uit " in call.received[before:]:
                    answered_at = time.monotonic() - start
        except socket.timeout:
            pass
        call.sample()
    stop.set()
    cpu = cpu_seconds(call.pid) - cpu0
    call.caller.shutdown(socket.SHUT_WR)
    call.caller.close()
    os.waitpid(call.pid, 0)
    t.join()
    answer = f"{answered_at * 1000:.0f} ms" if answered_at is not None else "never"
    print(f"key flood      {seconds:.0f} s, {sent[0] / 1e6:.1f} MB sent: first answer {answer}, "
          f"peak RSS {call.peak_kb / 1024:.1f} MB, CPU {cpu:.2f} s ({100 * cpu / seconds:.0f}%)")


def silent(door, seconds=3.0):
    call = Call(door, telnet=False)
    call.read_until(b"< ENTER >")
    cpu0 = cpu_seconds(call.pid)
    time.sleep(seconds)
    call.sample()
    cpu = cpu_seconds(call.pid) - cpu0
    call.caller.sendall(b"\r")
    call.finish()
    print(f"silent caller  {seconds:.0f} s: CPU {cpu:.2f} s, peak RSS {call.peak_kb / 1024:.1f} MB")


def main():
    door = sys.argv[1] if len(sys.argv) > 1 else "build/bin/vornaxil"
    megabytes = int(sys.argv[2]) if len(sys.argv) > 2 else 150
    door = os.path.abspath(door)
    telnet_flood(door, megabytes)
    key_flood(door)
    silent(door)


if __name__ == "__main__":
    main()
