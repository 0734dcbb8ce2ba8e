"""The command-line parser wrapper: parse errors are recorded instead of ending the process."""

import argparse
import sys

import pytest

import tarvikrte  # noqa: F401  (loads the deliverables)
from tarvikrte._rfw.fwssys.fwcore.base.gevasek import _Gevasek, _ParsedNamespace


@pytest.fixture
def parser():
    p = _Gevasek(prog_="tvk")
    p.AddArgument("--mode", action="store", default=None, choices=["fast", "safe"], help="run mode")
    p.AddArgument("--verbose", action="store_true", default=False, help="talk more")
    return p


def host_choice_error_text():
    """The host parser's own text for the choices error of the fixture's option."""
    host = argparse.ArgumentParser(prog="tvk", exit_on_error=False)
    host.add_argument("--mode", choices=["fast", "safe"])
    with pytest.raises(argparse.ArgumentError) as info:
        host.parse_args(["--mode", "slow"])
    return str(info.value)


def test_is_a_host_parser_with_the_wrappers_defaults():
    p = _Gevasek()
    assert isinstance(p, argparse.ArgumentParser)
    assert (p.add_help, p.allow_abbrev, p.exit_on_error) == (False, False, False)
    assert (p.prefix_chars, p.conflict_handler, p.formatter_class) == ("-", "error", argparse.HelpFormatter)
    assert p.isErrorFree is True and p.errorMessage is None and p._Gevasek__c == 0


def test_constructor_keywords_reach_the_host_parser():
    parent = argparse.ArgumentParser(add_help=False, prefix_chars="+")
    parent.add_argument("++inherited")
    p = _Gevasek("prog", "u", "d", "e", [parent], argparse.RawTextHelpFormatter, "+", "@", "dflt", "resolve",
                 True, True, True)
    assert (p.prog, p.usage, p.description, p.epilog) == ("prog", "u", "d", "e")
    assert (p.formatter_class, p.prefix_chars, p.fromfile_prefix_chars) == (argparse.RawTextHelpFormatter, "+", "@")
    assert (p.argument_default, p.conflict_handler) == ("dflt", "resolve")
    assert (p.add_help, p.allow_abbrev, p.exit_on_error) == (True, True, True)
    assert vars(p.Parse(["++inherited", "x"])) == {"inherited": "x"}
    assert "++help" in p.GetHelp()


def test_parse_fills_a_new_or_the_given_namespace(parser):
    ns = parser.Parse(["--mode", "fast", "--verbose"])
    assert type(ns) is _ParsedNamespace and (ns.mode, ns.verbose) == ("fast", True)
    mine = _ParsedNamespace()
    assert parser.Parse(["--mode", "safe"], mine) is mine and mine.mode == "safe"
    assert parser.isErrorFree


def test_parse_without_arguments_reads_the_process_arguments(parser, monkeypatch):
    monkeypatch.setattr(sys, "argv", ["tvk", "--mode", "safe"])
    assert parser.Parse().mode == "safe"


def test_argument_error_is_recorded_and_parsing_answers_the_namespace(parser):
    ns = parser.Parse(["--verbose", "--mode", "slow"])
    assert type(ns) is _ParsedNamespace and ns.verbose is True and ns.mode is None  # as far as filled
    assert parser.isErrorFree is False and parser.errorMessage == host_choice_error_text()
    parser.ClearError()
    assert parser.isErrorFree is True and parser.errorMessage is None and parser._Gevasek__c == 0


def test_error_reported_by_the_host_raises_a_plain_exception(parser):
    with pytest.raises(Exception) as info:
        parser.Parse(["--unknown"])
    expected = "tvk: error: unrecognized arguments: --unknown\n"
    assert type(info.value) is Exception and str(info.value) == expected
    assert parser.errorMessage == expected and not parser.isErrorFree


def test_errors_accumulate_until_cleared(parser):
    parser.Parse(["--mode", "slow"])
    with pytest.raises(Exception):
        parser.Parse(["--unknown"])
    assert parser._Gevasek__c == 2 and parser.errorMessage.startswith("tvk: error: unrecognized arguments")
    assert parser.Parse(["--mode", "fast"]).mode == "fast"
    assert parser._Gevasek__c == 2  # a good parse does not reset


def test_exit_prints_and_returns_without_exit_on_error(parser, capsys):
    assert parser.exit(3, "leaving\n") is None
    assert capsys.readouterr() == ("", "leaving\n")
    parser.exit()
    parser.exit(1, "")
    assert capsys.readouterr() == ("", "")


def test_help_does_not_end_the_process(capsys):
    p = _Gevasek(prog_="tvk", bAddHelp_=True)
    p.AddArgument("--mode", default="x")
    ns = p.Parse(["-h", "--mode", "y"])
    assert ns.mode == "y" and "usage: tvk" in capsys.readouterr().out


def test_exit_on_error_ends_with_status_2(capsys):
    p = _Gevasek(prog_="tvk", bExitOnError_=True)
    p.AddArgument("--mode", choices=["fast"])
    with pytest.raises(SystemExit) as info:
        p.Parse(["--mode", "slow"])
    assert info.value.code == 2
    err = capsys.readouterr().err
    msg = p.errorMessage
    assert msg.startswith("tvk: error: argument --mode") and msg.endswith("\n") and p._Gevasek__c == 1
    assert err.startswith("usage: tvk") and err.endswith(msg)


def test_usage_help_and_argument_declarations(parser):
    assert parser.GetUsage() == parser.format_usage() and "--mode {fast,safe}" in parser.GetUsage()
    assert parser.GetHelp() == parser.format_help() and "run mode" in parser.GetHelp()
    assert parser.AddArgument("--extra") is None
    with pytest.raises(argparse.ArgumentError):
        parser.AddArgument("--mode")  # conflicting declaration


def test_parsed_namespace_takes_attributes():
    ns = _ParsedNamespace()
    ns.anything = 1
    assert vars(ns) == {"anything": 1}
