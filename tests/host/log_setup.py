"""The host's log factory, as the tests provide it: every log object records
its calls, so tests can read the lines back."""
LOGGERS = []


class RecordingLog:
    def __init__(self, name, file_name):
        self.name = name
        self.file_name = file_name
        self.calls = []  # ("info" | "error", args)

    def info(self, text, *values):
        self.calls.append(("info", (text,) + values))

    def error(self, text, *exc):
        self.calls.append(("error", (text,) + exc))

    def lines(self, kind=None):
        """The text of each call (values joined in), optionally of one kind."""
        out = []
        for k, args in list(self.calls):
            if kind is None or k == kind:
                out.append(" ".join(str(a) for a in args))
        return out


def create_logger(name, file_name):
    log = RecordingLog(name, file_name)
    LOGGERS.append(log)
    return log
