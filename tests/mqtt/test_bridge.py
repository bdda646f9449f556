"""The bridge's topics and payloads, Home Assistant's discovery, a broker that goes away and
comes back, TLS with a password, and the mistakes that stop it (exit 2 and 3)."""

import json
import subprocess
from pathlib import Path

import pytest
from conftest import WAIT, Broker, Client

PREFIX = "lab/bench"
NODE = "lab_bench"


def config(broker_url, extra_bridge="", lines=None):
    return f"""# a bench's lines
[broker]
url = {broker_url}
keepalive = 5s

[bridge]
prefix = {PREFIX}
device_name = Bench
{extra_bridge}

{lines if lines is not None else LINES}
"""


LINES = """
[output relay]
name = Relay
pin = D0

[output lamp]
pin = D4
payload_on = bright
payload_off = dark
initial = on

[input door]
pin = nAck
device_class = door

[number data]

[pulse garage]
pin = D1
width = 50ms

[trigger camera]
code = 0x80
width = 50ms
"""

# What Home Assistant needs of each kind of entity, beside the keys every one has.
REQUIRED = {
    "switch": {"state_topic", "command_topic", "payload_on", "payload_off"},
    "binary_sensor": {"state_topic", "payload_on", "payload_off"},
    "button": {"command_topic"},
    "number": {"state_topic", "command_topic", "min", "max"},
}


def url(broker):
    return f"mqtt://127.0.0.1:{broker.port}"


def test_every_line_kind_on_its_topics(broker, bridge, client):
    bridge.start(config(url(broker)))
    client.expect(f"{PREFIX}/status", "online")
    client.expect(f"{PREFIX}/lamp", "bright")
    client.expect(f"{PREFIX}/data", "16")
    announced = {}
    for component, name in [("switch", "relay"), ("switch", "lamp"), ("binary_sensor", "door"),
                            ("number", "data"), ("button", "garage"), ("button", "camera")]:
        topic = f"homeassistant/{component}/{NODE}/{name}/config"
        _, payload, _ = client.expect(topic)
        entity = json.loads(payload)
        assert REQUIRED[component] | {"name", "unique_id", "availability_topic", "device"} <= entity.keys(), entity
        assert entity["availability_topic"] == f"{PREFIX}/status"
        assert entity["device"]["identifiers"] == [f"voltarix_{NODE}"]
        announced[name] = entity
    assert announced["relay"]["command_topic"] == f"{PREFIX}/relay/set"
    assert announced["relay"]["name"] == "Relay"
    assert announced["door"]["device_class"] == "door"
    assert announced["garage"]["command_topic"] == f"{PREFIX}/garage/pulse"
    assert len({entity["unique_id"] for entity in announced.values()}) == 6
    # A client that comes later (Home Assistant started after the bridge) finds them retained.
    late = Client(broker, topics=("homeassistant/#", f"{PREFIX}/+"))
    for component, name in [("switch", "relay"), ("binary_sensor", "door"), ("button", "garage")]:
        assert late.expect(f"homeassistant/{component}/{NODE}/{name}/config")[2]
    assert late.expect(f"{PREFIX}/status", "online")[2]
    assert late.expect(f"{PREFIX}/lamp", "bright")[2]
    late.close()

    # Every word a switch takes; each one changes the relay, so each is told.
    for word, state in [("ON", "ON"), ("off", "OFF"), ("1", "ON"), ("false", "OFF"), ("true", "ON"),
                        ("0", "OFF")]:
        client.publish(f"{PREFIX}/relay/set", word)
        client.expect(f"{PREFIX}/relay", state)
    subprocess.run(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(broker.port), "-q", "1", "-t",
                    f"{PREFIX}/lamp/set", "-m", "dark"], check=True, timeout=WAIT)
    client.expect(f"{PREFIX}/lamp", "dark")
    assert bridge.data() == 0

    # An input follows the owner's subscription: D3 is looped back to nAck.
    assert bridge.run("high", "D3").returncode == 0
    client.expect(f"{PREFIX}/door", "ON")
    assert bridge.run("low", "D3").returncode == 0
    client.expect(f"{PREFIX}/door", "OFF")

    client.publish(f"{PREFIX}/data/set", "0x05")
    client.expect(f"{PREFIX}/data", "5")
    client.expect(f"{PREFIX}/relay", "ON")
    # A pulse and a trigger are timed holds: on, then put back by the owner.
    client.publish(f"{PREFIX}/garage/pulse", "PRESS")
    client.expect(f"{PREFIX}/data", "7")
    client.expect(f"{PREFIX}/data", "5")
    client.publish(f"{PREFIX}/camera/pulse", "")
    client.expect(f"{PREFIX}/data", "128")
    client.expect(f"{PREFIX}/relay", "OFF")
    client.expect(f"{PREFIX}/data", "5")
    client.expect(f"{PREFIX}/relay", "ON")
    client.publish(f"{PREFIX}/relay/hold", "OFF 100ms")
    client.expect(f"{PREFIX}/relay", "OFF")
    client.expect(f"{PREFIX}/relay", "ON")
    client.publish(f"{PREFIX}/lamp/pulse", "30ms")
    client.expect(f"{PREFIX}/lamp", "bright")
    client.expect(f"{PREFIX}/lamp", "dark")
    assert bridge.data() == 5

    assert bridge.stop() == 0
    client.expect(f"{PREFIX}/status", "offline")


@pytest.mark.parametrize("topic, payload, retain, error", [
    ("relay/set", "MAYBE", False, "set takes 'ON' or 'OFF'"),
    ("relay/hold", "ON forever", False, "forever"),
    ("data/set", "256", False, "256"),
    ("door/set", "ON", False, "it is an input"),
    ("garage/set", "ON", False, "takes no set"),
    ("nosuch/set", "ON", False, "no line named nosuch"),
    ("relay/pulse", "", False, "give the pulse's width"),
    # Left on the broker, a retained command would be replayed at each connection (undoing the
    # lease's safe state): one found as the bridge subscribes is refused.
    ("relay/set", "ON", True, "a retained command is not carried out"),
])
def test_a_bad_payload_changes_nothing_and_is_answered(broker, bridge, client, topic, payload, retain, error):
    if retain:
        client.publish(f"{PREFIX}/{topic}", payload, retain=True)
    bridge.start(config(url(broker)))
    client.expect(f"{PREFIX}/data", "16")
    if not retain:
        client.publish(f"{PREFIX}/{topic}", payload)
    name = topic.split("/")[0]
    _, said, retained = client.expect(f"{PREFIX}/{name}/error")
    assert error in said and not retained
    bridge.expect_log(error)
    assert bridge.data() == 16
    assert bridge.stop() == 0
    assert not [message for message in client.seen if message[0] == f"{PREFIX}/relay" and message[1] == "ON"]


def test_json_states_and_announcements_of_lines_gone(broker, bridge, client):
    # A line the file had before: its announcement is left on the broker, retained.
    stale = f"homeassistant/switch/{NODE}/heater/config"
    client.publish(stale, json.dumps({"name": "heater"}), retain=True)
    client.expect(stale)
    bridge.start(config(url(broker), "json = on", "[input door]\npin = nAck\n[number data]\n"))
    client.expect(stale, "")
    _, payload, _ = client.expect(f"homeassistant/binary_sensor/{NODE}/door/config")
    assert json.loads(payload)["value_template"] == "{{ value_json.state }}"
    _, payload, _ = client.expect(f"{PREFIX}/door")
    assert json.loads(payload)["state"] == "OFF"
    assert bridge.run("high", "D3").returncode == 0
    _, payload, _ = client.expect(f"{PREFIX}/door", accept=lambda p: json.loads(p)["state"] == "ON")
    rising = json.loads(payload)
    assert isinstance(rising["time_ns"], int) and rising["time_ns"] > 0
    client.publish(f"{PREFIX}/data/set", "0")
    _, payload, _ = client.expect(f"{PREFIX}/door", accept=lambda p: json.loads(p)["state"] == "OFF")
    assert json.loads(payload)["time_ns"] > rising["time_ns"]
    assert bridge.stop() == 0


def test_broker_gone_then_back(broker, bridge, client):
    bridge.start(config(url(broker), "lease = 1s",
                        "[output relay]\npin = D0\ninitial = on\nsafe = off\n[output lamp]\npin = D4\nsafe = keep\n"
                        "initial = on\n"))
    client.expect(f"{PREFIX}/relay", "ON")
    client.close()
    broker.kill()
    bridge.expect_log("the broker is gone")
    bridge.expect_log("outputs put to their safe state")
    assert bridge.data() == 0x10  # the relay off, the lamp kept

    broker.start()
    again = Client(broker)
    again.expect(f"{PREFIX}/status", "online")
    again.expect(f"{PREFIX}/relay", "OFF")
    again.publish(f"{PREFIX}/relay/set", "ON")
    again.expect(f"{PREFIX}/relay", "ON")

    # A command sent while the bridge is away waits in its persistent session, and is
    # carried out once, when it is back.
    again.close()
    broker.stop()
    bridge.expect_log("the broker is gone")
    broker.start()
    sender = Client(broker, topics=(f"{PREFIX}/relay",))
    sender.publish(f"{PREFIX}/relay/set", "OFF")
    sender.expect(f"{PREFIX}/relay", "OFF")
    sender.close()
    assert bridge.data() == 0x10
    assert bridge.stop() == 0


def make_authority(folder, name):
    """A certificate authority of the test's own and a certificate for 127.0.0.1 it signed."""
    def openssl(*arguments):
        subprocess.run(["openssl", *arguments], check=True, capture_output=True, timeout=WAIT)
    ca_key, ca = folder / f"{name}-ca.key", folder / f"{name}-ca.pem"
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", f"/CN={name} test CA",
            "-keyout", str(ca_key), "-out", str(ca))
    key, request, cert = folder / f"{name}.key", folder / f"{name}.csr", folder / f"{name}.pem"
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout", str(key), "-out",
            str(request))
    extensions = folder / f"{name}.ext"
    extensions.write_text("subjectAltName = IP:127.0.0.1\n")
    openssl("x509", "-req", "-in", str(request), "-CA", str(ca), "-CAkey", str(ca_key), "-CAcreateserial",
            "-days", "1", "-extfile", str(extensions), "-out", str(cert))
    return ca, cert, key


def test_tls_with_a_password(tmp_path, bridge):
    folder = tmp_path / "tls"
    folder.mkdir()
    ca, cert, key = make_authority(folder, "lab")
    other_ca, _, _ = make_authority(folder, "other")
    passwords = folder / "passwords"
    subprocess.run(["mosquitto_passwd", "-c", "-b", str(passwords), "bridge", "s3cret"], check=True,
                   timeout=WAIT)
    passwords.chmod(0o600)
    tls = Broker(folder, settings=f"allow_anonymous false\npassword_file {passwords}\n",
                 listener_settings=f"cafile {ca}\ncertfile {cert}\nkeyfile {key}\n")
    tls.start()
    try:
        secret = bridge.write("s3cret\n", "secret")

        def broker_section(ca_file, password_line):
            return (f"url = mqtts://127.0.0.1:{tls.port}\nusername = bridge\nca_file = {ca_file}\n"
                    f"{password_line}\n")

        text = config(f"mqtts://127.0.0.1:{tls.port}", lines=LINES).replace(
            f"url = mqtts://127.0.0.1:{tls.port}\n", broker_section(ca, f"password_file = {secret}"))
        bridge.start(text)
        bridge.expect_log("connected to 127.0.0.1")
        assert bridge.data() == 16  # the lamp's initial state: the bridge went on past the broker
        assert bridge.stop() == 0

        wrong = text.replace(f"password_file = {secret}\n", "")
        bridge.start(wrong, extra_env={"VOLTARIX_MQTT_PASSWORD": "guess"})
        assert bridge.wait() == 3
        assert any("refused" in line for line in bridge.log), bridge.log

        untrusted = text.replace(f"ca_file = {ca}", f"ca_file = {other_ca}")
        bridge.start(untrusted)
        assert bridge.wait() == 3
        assert any("not trusted" in line for line in bridge.log), bridge.log
    finally:
        tls.kill()


GOOD_BROKER = "[broker]\nurl = mqtt://127.0.0.1:1\n"


@pytest.mark.parametrize("text, line", [
    (GOOD_BROKER + "[output relay]\npin = D9\n", 4),
    (GOOD_BROKER + "[output relay]\npin = nAck\n", 4),
    (GOOD_BROKER + "[input door]\npin = nAck\nedge = sideways\n", 5),
    (GOOD_BROKER + "[pulse garage]\npin = D1\n", 3),
    (GOOD_BROKER + "[output Relay]\npin = D0\n", 3),
    (GOOD_BROKER + "[output relay]\npin = D0\n[output relay]\npin = D1\n", 5),
    (GOOD_BROKER + "[output relay]\npin = D0\npin = D1\n", 5),
    (GOOD_BROKER + "password = hunter2\n[output relay]\npin = D0\n", 3),
    ("[broker]\nurl = http://127.0.0.1\n[output relay]\npin = D0\n", 2),
    ("[broker]\nurl = mqtt://127.0.0.1:99999\n[output relay]\npin = D0\n", 2),
    (GOOD_BROKER + "[bridge]\nprefix = lab/#\n[output relay]\npin = D0\n", 4),
    (GOOD_BROKER + "[output relay]\npin = D0\ncolour = red\n", 5),
    (GOOD_BROKER + "relay = D0\n", 3),
    (GOOD_BROKER + "[output relay]\npin = D0 nStrobe\n", 4),
    (GOOD_BROKER + "[number data]\nsafe = 300\n", 4),
    # The broker takes names and payloads in UTF-8 only (found by fuzz_bridge).
    (GOOD_BROKER.encode() + b"[output relay]\nname = Gar\xbage\npin = D0\n", 4),
])
def test_a_file_with_a_mistake_exits_2_naming_its_line(bridge, text, line):
    path = bridge.write(text)
    for check in (["--check"], []):  # before connecting: the broker named is nowhere
        result = bridge.run("mqtt", str(path), *check)
        assert result.returncode == 2, result.stderr
        assert f"{path}:{line}:" in result.stderr, result.stderr
        assert "trying again" not in result.stderr


def test_files_it_cannot_read_exit_2(bridge):
    result = bridge.run("mqtt", str(bridge.folder / "missing.conf"))
    assert result.returncode == 2 and "cannot read the bridge's file" in result.stderr
    path = bridge.write(GOOD_BROKER + f"password_file = {bridge.folder / 'nothing'}\n[output relay]\npin = D0\n")
    result = bridge.run("mqtt", str(path))
    assert result.returncode == 2 and "cannot read the password" in result.stderr
    result = bridge.run("mqtt", str(bridge.write(GOOD_BROKER + "[output relay]\npin = D0\n")), "--check")
    assert result.returncode == 0 and "1 lines" in result.stdout
    example = Path(__file__).resolve().parents[2] / "docs" / "examples" / "mqtt.conf"
    result = bridge.run("mqtt", str(example), "--check")
    assert result.returncode == 0 and "2 lines under voltarix/garage" in result.stdout, result.stderr
