"""A mapper module that forks as it is imported."""

import os

from pass_through import PassThrough  # pylint: disable=unused-import

os.fork()  # and the child goes on, as the parent does
