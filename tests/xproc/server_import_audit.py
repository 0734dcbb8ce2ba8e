"""Preloaded in the host's fork server by the fork-server tests: from then on every module that a
child of the server imports is told on the standard error ("CHILD IMPORT <name>")."""

import os
import sys

_SERVER = os.getpid()


def _audit(event, args):
    if event == "import" and os.getpid() != _SERVER:
        os.write(2, f"CHILD IMPORT {args[0]}\n".encode())


sys.addaudithook(_audit)
