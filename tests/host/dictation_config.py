"""The host's dictation settings, as the tests provide them."""
TRIGGER_DELAY_BASE = 1
