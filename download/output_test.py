import pytest

from output import print_lines, shown


@pytest.mark.parametrize("text,expected", [
    ("README.txt", "README.txt"),
    ("ünïcode ok", "ünïcode ok"),
    ("a\nforged line", "a\\x0aforged line"),
    ("\x1b[8mhidden", "\\x1b[8mhidden"),
    ("right\u202eto left", "right\\u202eto left"),
    ("line\u2028separator", "line\\u2028separator"),
    ("zero\u200bwidth", "zero\\u200bwidth"),
    ("\U000e0001tag", "\\U000e0001tag"),
    # A name that spells an escape cannot pass for one.
    ("docs\\x0aname", "docs\\\\x0aname"),
])
def test_outside_text_is_shown_with_nothing_a_terminal_acts_on(text, expected):
    assert shown(text) == expected


def test_printed_lines_keep_their_own_backslashes_and_escape_the_rest(capsys):
    print_lines("first \\ line\nsecond \x07 line")
    assert capsys.readouterr().out == "first \\ line\nsecond \\x07 line\n"
