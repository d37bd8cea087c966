"""What the distribution checks share: failures are collected, not fatal,
so that one run shows all of them."""

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)
    return ok


def outcome(passed_message):
    """The exit status of the check: 1 if anything failed."""
    if failures:
        print(f"{len(failures)} check(s) failed")
        return 1
    print(passed_message)
    return 0
