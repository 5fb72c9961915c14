"""The host's vocabulary store, as the tests provide it: it records calls."""
CALLS = []


def store_custom_vocabulary(store_key, custom_position, words_json, map_json):
    CALLS.append((store_key, custom_position, words_json, map_json))
