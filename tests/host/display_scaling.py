"""The host's display-scaling functions, as the tests provide them.

Tests set ENABLED and SCALE (or use the `scaling` fixture) to choose a layout.
"""
ENABLED = False
SCALE = 1.0
CALLS = []


def scaling_enabled():
    CALLS.append("scaling_enabled")
    return ENABLED


def display_scale():
    CALLS.append("display_scale")
    return SCALE
