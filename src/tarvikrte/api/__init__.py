"""The public front end's interfaces and enumerations, re-exported: `tarvikrte.api.X is tarvik.X`."""

from tarvik import *  # noqa: F401,F403
from tarvik import __all__  # noqa: F401
