"""A fix names what a script writes (via="ppdev"), where the command line's names its option
(--via ppdev): the same failure, in each face's own words."""

import os

import pytest

import voltarix
from conftest import FIXTURES, cli


def test_a_refusal_names_the_keyword_not_the_option():
    with pytest.raises(voltarix.BadValue) as refused:
        voltarix.open("sim", via="ppdev")
    assert 'via="ppdev" does not apply' in refused.value.why
    assert refused.value.fix == "leave out via"
    shown = cli("-p", "sim", "--via", "ppdev", "read")
    assert "--via ppdev does not apply" in shown.stderr
    assert "fix: leave out --via\n" in shown.stderr


@pytest.mark.skipif(not FIXTURES, reason="the kernel file fixtures are not known")
def test_doctor_fixes_name_the_keyword(monkeypatch):
    # A locked-down kernel refuses direct I/O: the fix leads to ppdev.
    monkeypatch.setenv("VOLTARIX_ROOT", os.path.join(FIXTURES, "lockdown"))
    reason = next(c for c in voltarix.doctor("parport0", via="direct").checks if not c.ok)
    assert reason.check == "direct-io-kernel"
    assert 'via="ppdev"' in reason.fix and "--via" not in reason.fix
    shown = cli("-p", "parport0", "--via", "direct", "doctor")
    assert "--via ppdev" in shown.stdout
