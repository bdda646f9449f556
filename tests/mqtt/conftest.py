"""voltarix-port mqtt against Debian's own broker: each test starts mosquitto on 127.0.0.1 on a
free port, with a configuration of its own in the test's folder, and talks to the bridge as real
clients do (paho-mqtt, mosquitto_pub). The bridge drives the simulated port, in a private
XDG_RUNTIME_DIR with an empty tree of kernel files. Every wait is for an event (a message, a log
line, a listener accepting); WAIT only bounds how long a broken bridge is waited for."""

import os
import queue
import signal
import socket
import subprocess
import threading
import time
import uuid

import paho.mqtt.client as mqtt
import pytest

BINARY = os.environ.get("VOLTARIX_PORT_BINARY", "voltarix-port")
WAIT = 30  # seconds: only a failure waits this long


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Broker:
    """mosquitto with its own configuration and persistence, on 127.0.0.1 only."""

    def __init__(self, folder, settings="allow_anonymous true\n", listener_settings=""):
        self.folder = folder
        self.port = free_port()
        self.log = folder / "mosquitto.log"
        self.conf = folder / "mosquitto.conf"
        # Started as root, mosquitto becomes the user mosquitto, who may not read the test's
        # folder: it stays the test's own user.
        user = "user root\n" if os.getuid() == 0 else ""
        self.conf.write_text(
            f"{user}per_listener_settings false\n{settings}persistence true\npersistence_location {folder}/\n"
            f"log_dest file {self.log}\nlistener {self.port} 127.0.0.1\n{listener_settings}"
        )
        self.process = None

    def start(self):
        self.process = subprocess.Popen(["mosquitto", "-c", str(self.conf)], stdout=subprocess.DEVNULL,
                                        stderr=subprocess.STDOUT)
        deadline = time.monotonic() + WAIT
        while True:  # until the listener accepts
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                if self.process.poll() is not None or time.monotonic() > deadline:
                    log = self.log.read_text() if self.log.exists() else ""
                    raise RuntimeError(f"mosquitto did not listen on {self.port}: {log}")
                time.sleep(0.01)

    def kill(self):
        self.process.kill()
        self.process.wait()

    def stop(self):
        """SIGTERM: mosquitto saves its sessions (the bridge's queued commands) as it ends."""
        self.process.terminate()
        self.process.wait()


class Client:
    """A paho-mqtt client that records every message of the topics it follows."""

    def __init__(self, broker, topics=("#",)):
        self.messages = queue.Queue()
        self.seen = []
        self.pending = []  # come, not taken by expect() yet
        self.client = mqtt.Client(client_id=f"test-{uuid.uuid4().hex[:8]}", clean_session=True)
        subscribed = threading.Event()
        self.client.on_message = lambda c, u, m: self.messages.put(
            (m.topic, m.payload.decode(errors="replace"), bool(m.retain)))
        self.client.on_subscribe = lambda c, u, mid, qos: subscribed.set()
        self.client.connect("127.0.0.1", broker.port)
        self.client.loop_start()
        self.client.subscribe([(topic, 1) for topic in topics])
        assert subscribed.wait(WAIT), "the test's client was not subscribed"

    def expect(self, topic, payload=None, accept=None):
        """The first message on topic not taken yet (with that payload, or one accept() takes);
        those on the same topic before it are passed over. Messages of other topics wait for
        their own expect()."""
        def wanted(message):
            return message[0] == topic and (payload is None or message[1] == payload) and (
                accept is None or accept(message[1]))
        deadline = time.monotonic() + WAIT
        while True:
            for at, message in enumerate(self.pending):
                if wanted(message):
                    self.pending = [m for m in self.pending[at + 1:]] + [
                        m for m in self.pending[:at] if m[0] != topic]
                    return message
            left = deadline - time.monotonic()
            try:
                message = self.messages.get(timeout=max(left, 0.01))
            except queue.Empty:
                raise AssertionError(f"no {topic} {payload!r}; seen: {self.seen[-30:]}")
            self.seen.append(message)
            self.pending.append(message)

    def publish(self, topic, payload, retain=False):
        self.client.publish(topic, payload, qos=1, retain=retain).wait_for_publish()

    def close(self):
        self.client.loop_stop()
        self.client.disconnect()


class Bridge:
    """voltarix-port -p sim mqtt FILE, its stderr read line by line as it comes."""

    def __init__(self, folder):
        self.folder = folder
        self.env = dict(os.environ)
        runtime = folder / "runtime"
        runtime.mkdir(mode=0o700)
        root = folder / "root"
        root.mkdir()
        self.env.update(XDG_RUNTIME_DIR=str(runtime), VOLTARIX_ROOT=str(root), LC_ALL="C")
        for name in ("VOLTARIX_SIM_BROKEN", "VOLTARIX_SIM_SHORTED", "VOLTARIX_MQTT_PASSWORD",
                     "VOLTARIX_MQTT_USERNAME"):
            self.env.pop(name, None)
        self.process = None
        self.lines = queue.Queue()
        self.log = []

    def write(self, text, name="bridge.conf"):
        path = self.folder / name
        if isinstance(text, bytes):
            path.write_bytes(text)
        else:
            path.write_text(text)
        return path

    def start(self, text, extra_env=None):
        env = dict(self.env, **(extra_env or {}))
        self.lines = queue.Queue()
        self.log = []
        self.process = subprocess.Popen([BINARY, "-p", "sim", "mqtt", str(self.write(text))], env=env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        threading.Thread(target=self._read, args=(self.process.stderr,), daemon=True).start()

    def _read(self, stream):
        for line in stream:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def expect_log(self, text):
        deadline = time.monotonic() + WAIT
        while True:
            try:
                line = self.lines.get(timeout=max(deadline - time.monotonic(), 0.01))
            except queue.Empty:
                line = None
            if line is None:
                raise AssertionError(f"the bridge never said {text!r}; it said: {self.log}")
            self.log.append(line)
            if text in line:
                return line

    def run(self, *arguments, extra_env=None):
        """voltarix-port -p sim ARGS beside the bridge (served by it)."""
        return subprocess.run([BINARY, "-p", "sim", *arguments], env=dict(self.env, **(extra_env or {})),
                              capture_output=True, text=True, timeout=WAIT)

    def data(self):
        result = self.run("--json", "read", "data")
        assert result.returncode == 0, result.stderr
        import json
        return json.loads(result.stdout)["data"]

    def stop(self):
        """SIGTERM, as systemd stops it: its exit status."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        return self.process.wait(timeout=WAIT)

    def wait(self):
        code = self.process.wait(timeout=WAIT)
        while True:  # the rest of what it said
            line = self.lines.get(timeout=WAIT)
            if line is None:
                return code
            self.log.append(line)


@pytest.fixture
def broker(tmp_path):
    folder = tmp_path / "broker"
    folder.mkdir()
    made = Broker(folder)
    made.start()
    yield made
    if made.process.poll() is None:
        made.kill()


@pytest.fixture
def bridge(tmp_path):
    made = Bridge(tmp_path)
    yield made
    if made.process and made.process.poll() is None:
        made.process.kill()
        made.process.wait()


@pytest.fixture
def client(broker):
    made = Client(broker)
    yield made
    made.close()
