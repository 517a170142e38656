"""haproxy as the balancer tests run it: packaging/haproxy.cfg, the configuration README.md shows
(checked here to be the same text), with the test's own addresses put in place of the example's.
Debian's global and defaults sections are stood in for by the few lines of theirs that matter
here, and a stats socket through which a test asks whether haproxy sees a server up.
"""
import os
import re
import socket
import subprocess
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
CONFIG = os.path.join(ROOT, "packaging", "haproxy.cfg")
README = os.path.join(ROOT, "README.md")

# What Debian's /etc/haproxy/haproxy.cfg sets before the part the servers add.
DEBIAN_HEAD = """global
    maxconn 4096
    stats socket %s mode 600 level admin

defaults
    mode http
    option dontlognull
    timeout connect 5s
    timeout client 50s
    timeout server 50s

"""


def shipped():
    with open(CONFIG, encoding="utf-8") as f:
        text = f.read()
    with open(README, encoding="utf-8") as f:
        readme = f.read()
    blocks = re.findall(r"```haproxy\n(.*?)```", readme, re.S)
    if text not in blocks:
        raise SystemExit("haproxy: README.md's haproxy block is not packaging/haproxy.cfg")
    return text


def config(port, servers, stats):
    """The shipped configuration on 127.0.0.1:PORT, balancing SERVERS: (name, port, http port)."""
    lines, template = [], None
    for line in shipped().splitlines():
        if line.strip().startswith("bind "):
            lines.append("    bind 127.0.0.1:%d" % port)
        elif line.strip().startswith("server "):
            if template is None:
                template = line
                for name, p, http in servers:
                    lines.append(re.sub(r"server \S+ \S+ (.*) port \d+",
                                        r"server %s 127.0.0.1:%d \1 port %d" % (name, p, http),
                                        line))
        else:
            lines.append(line)
    if template is None:
        raise SystemExit("haproxy: packaging/haproxy.cfg has no server line")
    return DEBIAN_HEAD % stats + "\n".join(lines) + "\n"


class Haproxy:
    def __init__(self, work, servers, fail):
        self.fail = fail
        self.port = free_port()
        self.stats = os.path.join(work, "haproxy.sock")
        path = os.path.join(work, "haproxy.cfg")
        with open(path, "w") as f:
            f.write(config(self.port, servers, self.stats))
        self.log = os.path.join(work, "haproxy.log")
        out = open(self.log, "w")
        self.proc = subprocess.Popen(["haproxy", "-db", "-f", path], stdout=out, stderr=out)

    def ask(self, command):
        with socket.socket(socket.AF_UNIX) as s:
            s.settimeout(2)
            s.connect(self.stats)
            s.sendall(command.encode() + b"\n")
            data = b""
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    return data.decode()
                data += chunk

    def states(self):
        """{server name: "UP" / "DOWN" / ...} as haproxy sees them now."""
        if self.proc.poll() is not None:
            with open(self.log) as f:
                self.fail("haproxy ended:\n" + f.read())
        try:
            rows = self.ask("show stat").splitlines()
        except OSError:
            return {}
        head = rows[0].lstrip("# ").split(",") if rows else []
        out = {}
        for row in rows[1:]:
            cells = row.split(",")
            if len(cells) == len(head) and cells[1] not in ("FRONTEND", "BACKEND"):
                out[cells[1]] = cells[head.index("status")].split(" ")[0]
        return out

    def wait_up(self, names, limit=20.0):
        end = time.monotonic() + limit
        while time.monotonic() < end:
            states = self.states()
            if all(states.get(n) == "UP" for n in names):
                return
            time.sleep(0.05)
        self.fail("haproxy did not see %s up: %s" % (", ".join(names), self.states()))

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]
